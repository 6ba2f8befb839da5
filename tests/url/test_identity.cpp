// Request identity: forced mobile hosts, address rewriting, user agent,
// Accept-Language and client hints.
#include "url/kx_url.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/comma_locale.h"

namespace {

std::string show(const char *s) {
  if (!s) return "NULL";
  std::string quoted = "\"";
  quoted += s;
  quoted += '"';
  return quoted;
}

std::vector<std::string> hint_lines(const char *host) {
  std::vector<std::string> lines;
  const char *const *h = kx_net_client_hint_headers(host);
  for (; h && *h; h++) lines.emplace_back(*h);
  return lines;
}

TEST(NetIdentity, ForcedHosts) {
  struct {
    const char *host;
    int want;
  } cases[] = {
      // The twelve names, in any case.
      {"facebook.com", 1},
      {"www.facebook.com", 1},
      {"web.facebook.com", 1},
      {"mobile.facebook.com", 1},
      {"m.facebook.com", 1},
      {"youtube.com", 1},
      {"www.youtube.com", 1},
      {"m.youtube.com", 1},
      {"music.youtube.com", 1},
      {"youtube-nocookie.com", 1},
      {"www.youtube-nocookie.com", 1},
      {"youtu.be", 1},
      {"WWW.YouTube.COM", 1},
      {"M.FACEBOOK.COM", 1},
      // Media suffixes, byte for byte.
      {"rr3---sn-abc.googlevideo.com", 1},
      {"i.ytimg.com", 1},
      {"yt3.ggpht.com", 1},
      {".ytimg.com", 1},
      {"i.YTIMG.com", 0},
      {"RR1.GOOGLEVIDEO.COM", 0},
      // Near misses are desktop hosts.
      {"ytimg.com", 0},
      {"notytimg.com", 0},
      {"developers.facebook.com", 0},
      {"gaming.youtube.com", 0},
      {"facebook.com.example", 0},
      {"xfacebook.com", 0},
      {"www.facebook.com.", 0},
      {"reddit.com", 0},  // rewritten, not forced
      {"example.com", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(kx_mobile_force_host(c.host), c.want) << show(c.host);
}

TEST(NetIdentity, RewriteToMobileOrLegacyHost) {
  struct {
    const char *in;
    const char *want;
  } cases[] = {
      {"https://user:pw@www.facebook.com:8443/groups/x?a=1&b=2#top",
       "https://user:pw@m.facebook.com:8443/groups/x?a=1&b=2#top"},
      {"https://facebook.com", "https://m.facebook.com/"},
      {"http://WEB.Facebook.com/p", "http://m.facebook.com/p"},
      {"https://mobile.facebook.com/?", "https://m.facebook.com/"},
      {"https://u@www.facebook.com/", "https://u@m.facebook.com/"},
      {"https://a%40b:c%3Ad@facebook.com/x", "https://a%40b:c%3Ad@m.facebook.com/x"},
      {"https://:pw@www.facebook.com/", "https://m.facebook.com/"},  // no user name, no user info
      {"https://m.facebook.com/groups/x", nullptr},
      {"https://www.youtube.com/watch?v=abc", "https://m.youtube.com/watch?v=abc"},
      {"https://music.youtube.com/", "https://m.youtube.com/"},
      {"https://youtube.com/feed", "https://m.youtube.com/feed"},
      {"https://m.youtube.com/watch?v=abc", nullptr},
      {"https://youtu.be/abc", nullptr},  // forced but never rewritten
      {"https://new.reddit.com/r/x/?sort=top#c", "https://old.reddit.com/r/x/?sort=top#c"},
      {"https://www.reddit.com/r/x", "https://old.reddit.com/r/x"},
      {"https://m.reddit.com/", "https://old.reddit.com/"},
      {"https://reddit.com:444/", "https://old.reddit.com:444/"},
      {"https://old.reddit.com/r/x", nullptr},
      {"https://OLD.Reddit.com/r/x", nullptr},
      {"https://example.com/", nullptr},
      {"https://sub.www.facebook.com/", nullptr},
      {"file:///www.facebook.com/", nullptr},
      {"not a url", nullptr},
      {"http://exa mple.com/", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) {
    char *got = kx_mobile_rewrite_url(c.in);
    if (!c.want)
      EXPECT_EQ(got, nullptr) << show(c.in) << " gave " << show(got);
    else
      EXPECT_STREQ(got, c.want) << show(c.in);
    g_free(got);
  }
}

TEST(NetIdentity, UserAgentTimeoutAndHintsFollowTheHost) {
  const char *mobile = kx_mobile_user_agent();
  ASSERT_NE(mobile, nullptr);
  EXPECT_NE(strstr(mobile, "iPhone"), nullptr);
  EXPECT_STREQ(kx_net_builtin_user_agent(), "Kestrava/" KX_PRODUCT_VERSION " (+https://kestrava.org)");
  // The version comes from the build as major.minor.patch.
  EXPECT_TRUE(g_regex_match_simple("^[0-9]+\\.[0-9]+\\.[0-9]+$", KX_PRODUCT_VERSION, (GRegexCompileFlags)0,
                                   (GRegexMatchFlags)0))
      << KX_PRODUCT_VERSION;

  std::vector<std::string> desktop_hints = {
      "Sec-CH-UA: \"Kestrava\";v=\"" KX_PRODUCT_VERSION "\", \"Not.A/Brand\";v=\"99\"",
      "Sec-CH-UA-Mobile: ?0",
      "Sec-CH-UA-Platform: \"Linux\"",
  };
  struct {
    const char *configured, *host, *want_ua;
    int want_timeout, want_hints;
  } cases[] = {
      // Desktop hosts: the configured agent, else the built-in one.
      {"Custom/1", "example.com", "Custom/1", 30, 1},
      {"", "example.com", kx_net_builtin_user_agent(), 30, 1},
      {nullptr, "example.com", kx_net_builtin_user_agent(), 30, 1},
      {nullptr, nullptr, kx_net_builtin_user_agent(), 30, 1},
      {"Custom/1", "i.YTIMG.com", "Custom/1", 30, 1},
      // Forced hosts: the phone agent whatever is configured, longer time
      // limit, no desktop hints.
      {"Custom/1", "www.youtube.com", mobile, 60, 0},
      {nullptr, "M.FACEBOOK.COM", mobile, 60, 0},
      {"", "i.ytimg.com", mobile, 60, 0},
  };
  for (const auto &c : cases) {
    std::string what = show(c.configured) + " " + show(c.host);
    EXPECT_STREQ(kx_net_request_user_agent(c.configured, c.host), c.want_ua) << what;
    EXPECT_EQ(kx_net_request_timeout_seconds(c.host), c.want_timeout) << what;
    EXPECT_EQ(hint_lines(c.host), c.want_hints ? desktop_hints : std::vector<std::string>()) << what;
  }
}

TEST(NetIdentity, RequestAcceptLanguage) {
  EXPECT_STREQ(kx_net_request_accept_language("fr-FR,fr;q=0.5"), "fr-FR,fr;q=0.5");
  EXPECT_STREQ(kx_net_request_accept_language(""), kx_net_default_accept_language());
  EXPECT_STREQ(kx_net_request_accept_language(nullptr), kx_net_default_accept_language());
}

TEST(NetIdentity, AcceptLanguageFromNamesUnderDecimalComma) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  struct {
    std::vector<const char *> names;  // NULL is appended
    const char *want;
  } cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de", "C"}, "de-DE,de;q=0.9"},
      {{"C"}, "en-US,en;q=0.9"},
      {{"POSIX"}, "en-US,en;q=0.9"},
      {{"c", "posix", "Posix.UTF-8"}, "en-US,en;q=0.9"},
      {{}, "en-US,en;q=0.9"},
      {{"", ".UTF-8", "@euro"}, "en-US,en;q=0.9"},
      {{"C", "fr_CA.UTF-8@euro", "FR_ca", "fr"}, "fr-CA,fr;q=0.9"},
      // Seven names: only six are taken; q goes down in steps of 0.1.
      {{"a", "b", "c_C", "d", "e", "f", "g"}, "a,b;q=0.9,c-C;q=0.8,d;q=0.7,e;q=0.6,f;q=0.5"},
      {{"pt_BR", "C", "pt_BR.utf8", "en"}, "pt-BR,en;q=0.9"},
  };
  for (const auto &c : cases) {
    std::vector<const char *> names = c.names;
    names.push_back(nullptr);
    char *got = kx_net_accept_language_from_names(names.data());
    EXPECT_STREQ(got, c.want) << "first name " << show(c.names.empty() ? nullptr : c.names[0]);
    g_free(got);
  }
  char *none = kx_net_accept_language_from_names(nullptr);
  EXPECT_STREQ(none, "en-US,en;q=0.9");
  g_free(none);
}

}  // namespace
