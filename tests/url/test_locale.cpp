// Accept-Language from the locale, and proxy URLs shown without passwords.
#include <gtest/gtest.h>

#include <string>

#include "url/kx_url.h"

namespace {

TEST(NetLocale, AcceptLanguageFromLanguageList) {
  // Computed once per process: this is the only test here that reads it.
  g_setenv("LANGUAGE", "en_GB.UTF-8@euro:fr_FR:C:POSIX:de:de_AT:es:it", TRUE);
  const char *a = kx_net_default_accept_language();
  EXPECT_STREQ(a, "en-GB,en;q=0.9,fr-FR;q=0.8,fr;q=0.7,de;q=0.6,de-AT;q=0.5");
  EXPECT_EQ(kx_net_default_accept_language(), a);  // cached, same pointer
}

TEST(NetLocale, ProxyMask) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {NULL, ""},
      {"", ""},
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://user:secret@proxy:3128", "http://user:***@proxy:3128"},
      {"user:pw@host:8080", "user:***@host:8080"},
      {"socks5://user@host", "socks5://user@host"},
      {"http://u:p:q@h", "http://u:***@h"},
      {"http://u:p@ss@h:1/x@y", "http://u:***@h:1/x@y"},
  };
  for (const Case &c : cases) {
    char *got = kx_net_proxy_mask(c.in);
    EXPECT_STREQ(got, c.want) << (c.in ? c.in : "(null)");
    g_free(got);
  }
}

}  // namespace
