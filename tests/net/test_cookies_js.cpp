// document.cookie as read from a site's jar, loaded from its file.
#include <gtest/gtest.h>

#include <string>

#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-net-cookies-js");

namespace {

// A jar line whose name or value holds a control character (a damaged
// file) is no cookie: libcurl never sends one, and a page never sees one
// (nor a line break in document.cookie). The lines around it still count.
TEST(CookiesForJs, ControlCharactersMakeNoCookie) {
  char *site = kx_url_site_from("https://www.fuzz.test/");
  char *jar = kx_net_cookie_path_for_partition(site);
  ASSERT_NE(jar, nullptr);
  const struct {
    const char *name_value;  // the last two fields of the line
    const char *want;        // document.cookie, nullptr for none
  } cases[] = {
      {"a\tb", "a=b"},
      {"a\tb\r\r", nullptr},  // one CR ends the line; the next is in the value
      {"a\tb\rc", nullptr},
      {"a\x01\tb", nullptr},
      {"a\tb\x7f", nullptr},
      {"a\tb\x1b[0m", nullptr},
      {"a\tb\t", nullptr},  // a tab in the value: libcurl reads eight fields
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name_value);
    std::string file = std::string("www.fuzz.test\tFALSE\t/\tFALSE\t0\t") + c.name_value +
                       "\nwww.fuzz.test\tFALSE\t/\tFALSE\t0\tz\t1\n";
    ASSERT_TRUE(g_file_set_contents(jar, file.c_str(), -1, nullptr));
    kx_net_cookie_jars_free();  // read again from the file
    char *text = kx_net_cookies_for_js("https://www.fuzz.test/");
    std::string want = c.want ? std::string(c.want) + "; z=1" : "z=1";
    EXPECT_STREQ(text, want.c_str());
    g_free(text);
  }
  g_free(jar);
  g_free(site);
}

}  // namespace
