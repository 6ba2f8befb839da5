// The HTTP disk cache, directly and through the request routine against the
// loopback server: freshness, revalidation, partitions, eviction, damaged
// files and concurrent stores of one URL.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_xdg("kx-net-cache");

std::string cache_dir() { return g_xdg.root + "/cache/kestrava/cache"; }

// Every regular file under the cache folder, relative to it.
std::vector<std::string> cache_files() {
  std::vector<std::string> out;
  DIR *top = opendir(cache_dir().c_str());
  // A cache folder that does not exist yet counts as an empty one.
  if (!top) return out;
  while (struct dirent *d = readdir(top)) {
    if (d->d_name[0] == '.') continue;
    std::string sub = cache_dir() + "/" + d->d_name;
    DIR *inner = opendir(sub.c_str());
    // A plain file directly in the cache folder cannot be opened as a folder and is passed over,
    // so only names of the form folder/file are listed.
    if (!inner) continue;
    while (struct dirent *f = readdir(inner))
      if (f->d_name[0] != '.') out.push_back(std::string(d->d_name) + "/" + f->d_name);
    closedir(inner);
  }
  closedir(top);
  return out;
}

// The key is the SHA-256 of address, separator byte 0x1f and partition, written as 64 hex digits.
// A NULL partition gives the same key as an empty one.
std::string key_of(const char *url, const char *partition) {
  std::string text = std::string(url) + '\x1f' + (partition ? partition : "");
  char *hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), (gssize)text.size());
  std::string key = hex;
  g_free(hex);
  return key;
}

// The first two hex digits name the folder and the other 62 the file. An entry has two such files,
// .meta and .body.
std::string entry_file(const char *url, const char *partition, const char *ext) {
  std::string key = key_of(url, partition);
  return cache_dir() + "/" + key.substr(0, 2) + "/" + key.substr(2) + ext;
}

// Fields not set here stay zero or NULL through g_new0. The strings and the body are heap copies
// that belong to the response, and the caller releases them with kx_response_free.
kx_response *response_with(const char *url, long status, const std::string &body) {
  kx_response *r = g_new0(kx_response, 1);
  r->status = status;
  r->final_url = g_strdup(url);
  r->content_type = g_strdup("text/plain");
  r->body = g_byte_array_new();
  g_byte_array_append(r->body, (const guint8 *)body.data(), (guint)body.size());
  return r;
}

// The default of 600 seconds keeps an entry fresh for longer than a test runs, so a later miss has
// another cause than age. The response is freed as soon as the store returns.
void put(const char *url, const char *partition, const std::string &body,
         const char *cache_control = "max-age=600", long status = 200) {
  kx_response *r = response_with(url, status, body);
  kx_cache_put(url, partition, r, NULL, NULL, cache_control, NULL, NULL, NULL);
  kx_response_free(r);
}

// A missing entry and an empty body both read as an empty text, so a test that has to tell them
// apart compares the pointer with null.
std::string body_of(kx_cache_entry *e) {
  return e && e->body ? std::string((const char *)e->body->data, e->body->len) : std::string();
}

// A transfer error fails the test, but an HTTP status such as 404 does not count as one. The
// initiator is the page that asks, and its site selects the partition.
kx_response *fetch(const std::string &url, const char *initiator = NULL) {
  GError *error = NULL;
  kx_request request = {.initiator = initiator};
  kx_response *r = kx_fetch_sync(url.c_str(), &request, NULL, 5, NULL, &error);
  EXPECT_EQ(error, nullptr);
  g_clear_error(&error);
  return r;
}

std::string text_of(kx_response *r) {
  return r && r->body ? std::string((const char *)r->body->data, r->body->len) : std::string();
}

// Writes the date form that HTTP headers use. The names of day and month follow the locale of the
// process, so this gives valid dates as long as that locale uses the English ones.
std::string http_date(int64_t unix_seconds) {
  GDateTime *t = g_date_time_new_from_unix_utc(unix_seconds);
  char *s = g_date_time_format(t, "%a, %d %b %Y %H:%M:%S GMT");
  std::string out = s;
  g_free(s);
  g_date_time_unref(t);
  return out;
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    kx_cache_init();
    // Entries on disk outlive a shutdown, so the folder is emptied here to let each test start
    // counting from nothing.
    kx_cache_clear();
    srv_ = kx_test_http_start(NULL);
    ASSERT_NE(srv_, nullptr);
  }
  void TearDown() override {
    kx_test_http_stop(srv_);
    kx_cache_clear();
    kx_cache_shutdown();
    kx_net_shutdown();
    kx_config_shutdown();
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv_)) + path; }
  // Routing a path again changes its answer. The revalidation tests rely on this to turn a 200
  // into a 304, which they give a NULL body. The header list ends with NULL.
  void route(const char *path, const char *body, const char *const *headers, int status = 200) {
    kx_test_http_reply reply = {};
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    kx_test_http_route(srv_, path, &reply);
  }
  // The number of requests so far is also the index of the next one, which is why a value saved as
  // "before" later serves to read the headers of that request.
  int requests() { return kx_test_http_request_count(srv_); }
  kx_test_http *srv_ = NULL;
};

// The result is an absolute time in seconds, 0 for an answer without a freshness time of its own,
// and -1 for no-store. no-cache beats max-age, and no-store beats Expires. An oversized max-age is
// cut to 315360000 seconds, which is 3650 days, and immutable alone counts as 30 days. A negative
// max-age expires at once, at now itself.
TEST(CacheFreshness, CacheControlAndExpiresGiveTheExpiryTime) {
  const int64_t now = 1700000000;
  // The different spellings of this date must all give this number. The row with +0100 does so
  // because 09:49:37 less one hour is 08:49:37 GMT.
  const int64_t date = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct {
    const char *cache_control;
    const char *expires;
    int64_t want;
  } cases[] = {
      {"max-age=60", NULL, now + 60},
      {"public, max-age = 60", NULL, now + 60},
      {"max-age=-5", NULL, now},
      {"max-age=99999999999", NULL, now + 315360000},
      {"no-cache, max-age=60", NULL, 0},
      {"no-store", "Sun, 06 Nov 1994 08:49:37 GMT", -1},
      {"immutable", NULL, now + 2592000},
      {NULL, "Sun, 06 Nov 1994 08:49:37 GMT", date},
      {NULL, "Sunday, 06-Nov-94 08:49:37 GMT", date},
      {NULL, "Nov  6 08:49:37 1994", date},
      {NULL, "Sun Nov  6 08:49:37 1994", date},  // asctime
      {NULL, "Sun, 06 Nov 1994 09:49:37 +0100", date},
      {NULL, "Sun, 06 Nov 1994 08:49:37", date},  // no zone: GMT
      {NULL, "2030-01-01T00:00:00Z", 1893456000},
      {NULL, "0", 0},
      {NULL, "Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {NULL, "Mon, 32 Jan 2020 00:00:00 GMT", 0},
      {"", "", 0},
      {NULL, NULL, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_cache_freshness(c.cache_control, c.expires, now), c.want)
        << (c.cache_control ? c.cache_control : "(null)") << " / " << (c.expires ? c.expires : "(null)");
}

TEST_F(Cache, FreshEntryAnswersWithoutARequest) {
  const char *max_age[] = {"Cache-Control: max-age=60", NULL};
  // g_get_real_time counts microseconds, so it is divided down to seconds before the hour is
  // added. The string is kept in a variable because the header list only points into it.
  std::string expires_line = "Expires: " + http_date(g_get_real_time() / G_USEC_PER_SEC + 3600);
  const char *expires[] = {expires_line.c_str(), NULL};
  route("/max-age", "fresh by max-age", max_age);
  route("/expires", "fresh by expires", expires);
  for (const char *path : {"/max-age", "/expires"}) {
    int before = requests();
    kx_response *a = fetch(url(path));
    kx_response *b = fetch(url(path));
    ASSERT_TRUE(a && b);
    // Two fetches but one request: the first fills the cache and the second is answered from it.
    EXPECT_EQ(requests(), before + 1) << path;
    EXPECT_EQ(b->status, 200);
    EXPECT_EQ(text_of(b), text_of(a));
    EXPECT_STREQ(b->final_url, a->final_url);
    EXPECT_STREQ(b->content_type, a->content_type);
    kx_response_free(a);
    kx_response_free(b);
  }
}

TEST_F(Cache, CachedPageKeepsItsSecurityHeaders) {
  const char *headers[] = {"Cache-Control: max-age=60", "Content-Security-Policy: script-src 'none'",
                           "X-Frame-Options: DENY", NULL};
  route("/page", "<p>page", headers);
  kx_response_free(fetch(url("/page")));
  kx_response *b = fetch(url("/page"));
  // Shows that b came from the cache. Without this, the checks below could pass on headers that
  // the server had just sent again.
  ASSERT_EQ(requests(), 1);
  // A policy lost in storage would let a cached page run scripts that the page itself forbids.
  EXPECT_STREQ(b->content_security_policy, "script-src 'none'");
  EXPECT_STREQ(b->x_frame_options, "DENY");
  kx_response_free(b);
}

TEST_F(Cache, StaleEntryIsRevalidatedAndA304ServesTheStoredBody) {
  struct {
    const char *validator;  // header the first answer carries
    const char *request;    // header the second request must carry
    const char *value;
  } cases[] = {
      {"ETag: \"v1\"", "If-None-Match", "\"v1\""},
      {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "If-Modified-Since",
       "Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  int i = 0;
  for (const auto &c : cases) {
    // Each case gets its own path, so the entry left fresh by the first cannot answer for the
    // second.
    std::string path = "/validated" + std::to_string(i++);
    // no-cache lets the answer be stored but makes it stale at once, so the next fetch has to ask
    // the server with the validator.
    const char *first[] = {"Cache-Control: no-cache", c.validator, NULL};
    route(path.c_str(), "stored body", first);
    kx_response_free(fetch(url(path.c_str())));
    const char *again[] = {"Cache-Control: max-age=60", NULL};
    route(path.c_str(), NULL, again, 304);
    int before = requests();
    kx_response *r = fetch(url(path.c_str()));
    ASSERT_EQ(requests(), before + 1);
    EXPECT_STREQ(kx_test_http_request_header(srv_, before, c.request), c.value);
    // The 304 stays between cache and server: the caller sees the stored 200 with its body.
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text_of(r), "stored body");
    kx_response_free(r);
    // The 304 carried a max-age, so the entry is now fresh.
    r = fetch(url(path.c_str()));
    EXPECT_EQ(requests(), before + 1);
    EXPECT_EQ(text_of(r), "stored body");
    kx_response_free(r);
  }
}

TEST_F(Cache, A304ThatSetsACookieServesTheBodyButRefreshesNothing) {
  const char *first[] = {"Cache-Control: no-cache", "ETag: \"e\"", NULL};
  route("/cookie304", "kept", first);
  kx_response_free(fetch(url("/cookie304")));
  const char *again[] = {"Cache-Control: max-age=60", "Set-Cookie: s=1", NULL};
  route("/cookie304", NULL, again, 304);
  // The second round is what counts: had the max-age of the first 304 been taken over, it would
  // cause no request and the total would be 2, not 3.
  for (int i = 0; i < 2; i++) {
    kx_response *r = fetch(url("/cookie304"));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text_of(r), "kept");
    kx_response_free(r);
  }
  // Still stale: both later fetches were conditional requests.
  EXPECT_EQ(requests(), 3);
  // Index 2 is the third request, so the validator was still sent after a 304 had already come
  // back.
  EXPECT_STREQ(kx_test_http_request_header(srv_, 2, "If-None-Match"), "\"e\"");
}

// An answer with Vary serves again only a request that sends what the
// request it was made for sent: after the user's cookie changed (another
// account), with another Accept, never with "Vary: *".
TEST_F(Cache, VaryKeepsTheRequestValuesAnEntryWasMadeFor) {
  const char *login_a[] = {"Set-Cookie: sid=a; Path=/", NULL};
  const char *login_b[] = {"Set-Cookie: sid=b; Path=/", NULL};
  route("/login-a", "a", login_a);
  route("/login-b", "b", login_b);
  const char *by_cookie[] = {"Cache-Control: max-age=600", "Vary: Cookie", NULL};
  route("/account", "page of a", by_cookie);
  kx_response_free(fetch(url("/login-a")));
  kx_response_free(fetch(url("/account")));
  int before = requests();
  kx_response *r = fetch(url("/account"));
  EXPECT_EQ(requests(), before) << "the same cookie is served from the entry";
  EXPECT_EQ(text_of(r), "page of a");
  kx_response_free(r);
  // Log out and in as b: the page of a is never shown to b.
  kx_response_free(fetch(url("/login-b")));
  // The server now has another text for the same address, so an entry wrongly reused would show as
  // "page of a".
  route("/account", "page of b", by_cookie);
  // This base serves all counts down to the /any check: one request for the page of b, none for
  // its repeat, and two for /any make three.
  before = requests();
  r = fetch(url("/account"));
  ASSERT_EQ(requests(), before + 1);
  EXPECT_STREQ(kx_test_http_request_header(srv_, before, "Cookie"), "sid=b");
  EXPECT_EQ(text_of(r), "page of b");
  kx_response_free(r);
  r = fetch(url("/account"));
  EXPECT_EQ(requests(), before + 1);
  EXPECT_EQ(text_of(r), "page of b");
  kx_response_free(r);

  // "Vary: *" is never reused; a header named in Vary decides by its value.
  const char *any[] = {"Cache-Control: max-age=600", "Vary: *", NULL};
  route("/any", "any", any);
  // The lower-case name must match the Accept header that is sent. X-Unsent is missing from every
  // request here, and missing both times counts as the same value.
  const char *by_accept[] = {"Cache-Control: max-age=600", "Vary: accept, X-Unsent", NULL};
  route("/accept", "by accept", by_accept);
  for (int i = 0; i < 2; i++) kx_response_free(fetch(url("/any")));
  EXPECT_EQ(requests(), before + 3);
  static const char *const kJson[] = {"Accept: application/json", NULL};
  static const char *const kText[] = {"Accept: text/plain", NULL};
  const char *const *accepts[] = {kJson, kJson, kText, kText, kJson};
  // Expected requests for each step: JSON is fetched and then reused, and so is plain text. The
  // final 1 shows that the text answer took the place of the JSON one, so an address keeps a
  // single variant.
  int sent[] = {1, 0, 1, 0, 1};
  for (size_t i = 0; i < G_N_ELEMENTS(accepts); i++) {
    int at = requests();
    GError *error = NULL;
    r = kx_fetch_sync(url("/accept").c_str(), NULL, accepts[i], 5, NULL, &error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(requests() - at, sent[i]) << i;
    EXPECT_EQ(text_of(r), "by accept");
    kx_response_free(r);
  }
}

// An entry stored by a version that did not keep what it varies on is
// never served as fresh: it is validated, and the 304 tells the entry.
TEST_F(Cache, AnEntryThatDoesNotSayWhatItVariesOnIsValidated) {
  const char *first[] = {"Cache-Control: max-age=600", "ETag: \"o1\"", "Vary: Cookie", NULL};
  route("/old", "old body", first);
  kx_response_free(fetch(url("/old")));
  ASSERT_EQ(requests(), 1);
  // The entry as an older version wrote it: no vary lines.
  std::string meta;
  // The cache was emptied in SetUp and only one address was fetched, so there is just one .meta
  // file to find.
  for (const std::string &f : cache_files())
    if (g_str_has_suffix(f.c_str(), ".meta")) meta = cache_dir() + "/" + f;
  ASSERT_FALSE(meta.empty());
  gchar *text = NULL;
  ASSERT_TRUE(g_file_get_contents(meta.c_str(), &text, NULL, NULL));
  std::string kept;
  char **lines = g_strsplit(text, "\n", -1);
  // Copies the lines that are neither empty nor start with "vary", each with its line end, so the
  // rest of the entry stays valid.
  for (char **p = lines; *p; p++)
    if (**p && !g_str_has_prefix(*p, "vary")) kept += std::string(*p) + "\n";
  g_strfreev(lines);
  g_free(text);
  EXPECT_EQ(kept.find("vary"), std::string::npos);
  ASSERT_TRUE(g_file_set_contents(meta.c_str(), kept.c_str(), -1, NULL));
  // This answer names Vary again, so the entry knows afterwards what it varies on, and the last
  // fetch needs no request.
  const char *again[] = {"Cache-Control: max-age=600", "Vary: Cookie", NULL};
  route("/old", NULL, again, 304);
  kx_response *r = fetch(url("/old"));
  // The stored max-age of 600 has not run out, so only the missing vary lines can have caused this
  // second request.
  ASSERT_EQ(requests(), 2);
  EXPECT_STREQ(kx_test_http_request_header(srv_, 1, "If-None-Match"), "\"o1\"");
  EXPECT_EQ(text_of(r), "old body");
  kx_response_free(r);
  r = fetch(url("/old"));
  EXPECT_EQ(requests(), 2);
  EXPECT_EQ(text_of(r), "old body");
  kx_response_free(r);
}

TEST_F(Cache, WhatIsNeverStored) {
  struct {
    const char *path;
    const char *header;
    int status;
    int stored;
  } cases[] = {
      {"/private", "Cache-Control: private, max-age=60", 200, 0},
      {"/no-store", "Cache-Control: no-store", 200, 0},
      {"/capital", "Cache-Control: Private, max-age=60", 200, 1},
      {"/cookie", "Set-Cookie: a=b", 200, 0},
      {"/missing", "Cache-Control: max-age=60", 404, 0},
  };
  for (const auto &c : cases) {
    // The cookie row also gets a max-age, so the cookie alone keeps it from being stored. In the
    // other rows the second element is NULL and ends the list early.
    const char *headers[] = {c.header, c.header[0] == 'S' ? "Cache-Control: max-age=60" : NULL, NULL};
    route(c.path, "body", headers, c.status);
    kx_response_free(fetch(url(c.path)));
    kx_cache_entry *e = kx_cache_get(url(c.path).c_str(), NULL);
    // Counted after the first fetch, so the difference shows only whether the second one had to go
    // to the server.
    int before = requests();
    kx_response_free(fetch(url(c.path)));
    EXPECT_EQ(requests(), before + (c.stored ? 0 : 1)) << c.path;
    kx_cache_entry_free(e);
  }
}

// An answer whose redirects went out to another origin (B, 127.0.0.2) and
// came back is not kept: its entry could not say where the chain went, and
// a canvas would take its pixels for the page's own. One whose redirects
// stayed within the origin is kept.
TEST_F(Cache, ChainsThroughAnotherOriginAreNotStored) {
  kx_test_http_opts opts = {};
  // Another loopback address is another host, and so another origin, even though both servers run
  // on this machine.
  opts.host = "127.0.0.2";
  kx_test_http *b = kx_test_http_start(&opts);
  ASSERT_NE(b, nullptr);
  const char *headers[] = {"Cache-Control: max-age=600", NULL};
  route("/kept", "kept", headers);
  kx_test_http_reply hop = {};
  // The chain for /out runs from the main server to /back on b and returns to /kept. The one for
  // /within goes straight to /kept, so both end at the same body.
  std::string back = url("/kept"), out = std::string(kx_test_http_base_url(b)) + "/back";
  hop.location = back.c_str();
  kx_test_http_route(b, "/back", &hop);
  kx_test_http_route(srv_, "/within", &hop);
  // The reply is reused with a new target, and only the route set after this line points to the
  // other server. Both address strings live until the end of the test.
  hop.location = out.c_str();
  kx_test_http_route(srv_, "/out", &hop);
  std::string page = url("/page");
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    int before = requests(), before_b = kx_test_http_request_count(b);
    kx_response *r = fetch(url("/out"), page.c_str());
    EXPECT_EQ(text_of(r), "kept");
    EXPECT_EQ(r->left_origin, 1);
    kx_response_free(r);
    // The other server is asked in both rounds, so the outward chain was followed again and not
    // answered from an entry.
    EXPECT_EQ(kx_test_http_request_count(b), before_b + 1);
    EXPECT_EQ(requests(), before + 2);
    before = requests();
    r = fetch(url("/within"), page.c_str());
    EXPECT_EQ(text_of(r), "kept");
    EXPECT_EQ(r->left_origin, 0);
    kx_response_free(r);
    // In round 0 this chain takes two requests, which also shows that the /out chain before it
    // left no entry for /kept. In round 1 the whole chain is answered without a request.
    EXPECT_EQ(requests(), before + (round == 0 ? 2 : 0));
  }
  kx_test_http_stop(b);
}

TEST_F(Cache, PartitionsNeverShareAnEntryAndNoKeyTextReachesAPath) {
  const char *headers[] = {"Cache-Control: max-age=60", "Access-Control-Allow-Origin: *", NULL};
  route("/shared.js", "js", headers);
  std::string u = url("/shared.js");
  kx_response_free(fetch(u, "https://alpha.example/page"));
  kx_response_free(fetch(u, "https://beta.example/page"));
  EXPECT_EQ(requests(), 2);
  // Another page of the same site shares the partition, so the entry stored for alpha.example
  // answers here.
  kx_response_free(fetch(u, "https://alpha.example/other"));
  EXPECT_EQ(requests(), 2);

  std::vector<std::string> files = cache_files();
  // Two partitions with one entry each, and two files per entry.
  EXPECT_EQ(files.size(), 4u);
  for (const std::string &f : files) {
    // Two digits of folder name, a slash, 62 digits of file name and five characters of extension
    // make 70.
    EXPECT_EQ(f.size(), 2 + 1 + 62 + 5) << f;
    EXPECT_EQ(f.find("example"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((cache_dir() + "/" + f).c_str(), &st), 0);
    // Files and folders are open to their owner only, because the stored bodies show what was
    // visited.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    ASSERT_EQ(stat((cache_dir() + "/" + f.substr(0, 2)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // The separator keeps "url + partition" pairs apart that concatenate to
  // the same text.
  put("http://a.test/x", "y", "one");
  put("http://a.test/xy", "", "two");
  kx_cache_entry *a = kx_cache_get("http://a.test/x", "y");
  kx_cache_entry *b = kx_cache_get("http://a.test/xy", "");
  EXPECT_EQ(body_of(a), "one");
  EXPECT_EQ(body_of(b), "two");
  kx_cache_entry_free(a);
  kx_cache_entry_free(b);
}

TEST_F(Cache, CapEvictsTheLeastRecentlyUsedEntries) {
  // With a cap of 1024 KiB, two bodies of 600 KiB make 1200 KiB and do not fit together, so each
  // store pushes out the one before.
  kx_config_mut()->cache_cap_mb = 1;
  std::string big(600 * 1024, 'x');
  put("http://a.test/1", NULL, big);
  put("http://a.test/2", NULL, big);
  put("http://a.test/3", NULL, big);
  for (const char *u : {"http://a.test/1", "http://a.test/2"}) {
    kx_cache_entry *e = kx_cache_get(u, NULL);
    EXPECT_EQ(e, nullptr) << u;
    kx_cache_entry_free(e);
  }
  kx_cache_entry *e = kx_cache_get("http://a.test/3", NULL);
  EXPECT_EQ(body_of(e).size(), big.size());
  kx_cache_entry_free(e);
  EXPECT_LE(kx_cache_total_bytes(), 1024 * 1024);

  // A lookup renews an entry, so the entry not used is the one evicted.
  std::string small(300 * 1024, 's');
  put("http://a.test/a", NULL, small);
  put("http://a.test/b", NULL, small);
  put("http://a.test/c", NULL, small);
  // The entry is looked up only for its effect on the order: a was stored first but is now used
  // later than b, so b becomes the oldest.
  kx_cache_entry_free(kx_cache_get("http://a.test/a", NULL));
  put("http://a.test/d", NULL, small);
  kx_cache_entry *a = kx_cache_get("http://a.test/a", NULL);
  kx_cache_entry *b = kx_cache_get("http://a.test/b", NULL);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  kx_cache_entry_free(a);
  kx_cache_entry_free(b);
  kx_config_mut()->cache_cap_mb = 256;
}

TEST_F(Cache, EntriesUnusedFor30DaysAreRemovedOnFirstUse) {
  put("http://a.test/old", NULL, "old");
  put("http://a.test/new", NULL, "new");
  // One day past the limit, so rounding cannot bring the entry back under it.
  int64_t past = g_get_real_time() / G_USEC_PER_SEC - 31 * 24 * 3600;
  for (const char *ext : {".meta", ".body"}) {
    // Access and modification time are both set back, on both files, so whichever of them the
    // cache reads, the entry looks unused.
    struct timespec times[2] = {{past, 0}, {past, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, entry_file("http://a.test/old", NULL, ext).c_str(), times, 0), 0);
  }
  // The restart makes the next lookup the first use again. The aged entry is found by the walk
  // over the folder, since only the other address is ever looked up.
  kx_cache_shutdown();
  kx_cache_init();
  // Start-up leaves the folder alone; the first use of the cache walks it.
  EXPECT_TRUE(g_file_test(entry_file("http://a.test/old", NULL, ".meta").c_str(), G_FILE_TEST_EXISTS));
  kx_cache_entry *e = kx_cache_get("http://a.test/new", NULL);
  EXPECT_EQ(body_of(e), "new");
  kx_cache_entry_free(e);
  EXPECT_FALSE(g_file_test(entry_file("http://a.test/old", NULL, ".meta").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(entry_file("http://a.test/old", NULL, ".body").c_str(), G_FILE_TEST_EXISTS));
}

// Damages an entry's files in one way.
typedef void (*damage_fn)(const std::string &meta, const std::string &body);

// Writes by length, so the garbage case can contain a zero byte.
void rewrite(const std::string &path, const std::string &text) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), (gssize)text.size(), NULL));
}
std::string contents(const std::string &path) {
  char *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, NULL)) return "";
  std::string out(text, len);
  g_free(text);
  return out;
}
// Changes the first match only. Without a match the text comes back unchanged, the entry stays
// whole, and the case then fails because the lookup finds it.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(Cache, DamagedOrForeignFilesAreAMissAndAreRemoved) {
  struct {
    const char *name;
    damage_fn damage;
  } cases[] = {
      {"truncated body", [](const std::string &, const std::string &b) { truncate(b.c_str(), 10); }},
      {"empty body", [](const std::string &, const std::string &b) { truncate(b.c_str(), 0); }},
      {"longer body", [](const std::string &, const std::string &b) { rewrite(b, contents(b) + "!"); }},
      {"changed byte", [](const std::string &, const std::string &b) {
         // Flips the lowest bit of the middle byte: at index 2500 an e becomes a d. The length is
         // still 5000, so only a check of the content can notice it.
         std::string t = contents(b);
         t[t.size() / 2] ^= 1;
         rewrite(b, t);
       }},
      {"foreign body", [](const std::string &, const std::string &b) {
         // The other body is also 5000 bytes long, so its length does not give it away.
         rewrite(b, contents(entry_file("http://a.test/other", NULL, ".body")));
       }},
      {"missing body", [](const std::string &, const std::string &b) { g_unlink(b.c_str()); }},
      {"truncated meta", [](const std::string &m, const std::string &) { truncate(m.c_str(), 30); }},
      {"garbage meta", [](const std::string &m, const std::string &) { rewrite(m, std::string("\0\1\2zz", 5)); }},
      {"foreign meta", [](const std::string &m, const std::string &) {
         // These lines are well formed but belong to another address, so the lookup has to compare
         // them with the entry it was asked for.
         rewrite(m, contents(entry_file("http://a.test/other", NULL, ".meta")));
       }},
      {"bad number", [](const std::string &m, const std::string &) {
         rewrite(m, replaced(contents(m), "status: 200", "status: 2x0"));
       }},
      {"unserved status", [](const std::string &m, const std::string &) {
         // A number that reads correctly but is not a status the cache answers with, unlike the
         // 2x0 above, which is no number at all.
         rewrite(m, replaced(contents(m), "status: 200", "status: 302"));
       }},
  };
  std::string body(5000, 'b');
  for (size_t i = 0; i < body.size(); i++) body[i] = (char)('a' + i % 26);
  for (const auto &c : cases) {
    // Both entries are stored anew for each case, because the lookup in the case before removed
    // the damaged one.
    put("http://a.test/entry", NULL, body);
    put("http://a.test/other", NULL, std::string(5000, 'o'));
    std::string meta = entry_file("http://a.test/entry", NULL, ".meta");
    std::string bodyf = entry_file("http://a.test/entry", NULL, ".body");
    c.damage(meta, bodyf);
    kx_cache_entry *e = kx_cache_get("http://a.test/entry", NULL);
    EXPECT_EQ(e, nullptr) << c.name;
    kx_cache_entry_free(e);
    // The lookup itself must delete both files, also when only one of them was damaged, so no half
    // entry is left.
    EXPECT_FALSE(g_file_test(meta.c_str(), G_FILE_TEST_EXISTS)) << c.name;
    EXPECT_FALSE(g_file_test(bodyf.c_str(), G_FILE_TEST_EXISTS)) << c.name;
    // The undamaged neighbour is untouched.
    e = kx_cache_get("http://a.test/other", NULL);
    EXPECT_EQ(body_of(e), std::string(5000, 'o')) << c.name;
    kx_cache_entry_free(e);
  }
}

TEST_F(Cache, ThreadsStoringOneUrlLeaveOneWholeEntry) {
  const char *u = "http://a.test/raced";
  std::vector<std::thread> threads;
  // Shared by all the threads, so it is atomic. They only count what is wrong, and the test judges
  // the sum after they have ended.
  std::atomic<int> mixed{0};
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([t, u, &mixed] {
      // Each writer's body is one repeated letter with its own length.
      std::string body((size_t)(20000 + 977 * t), (char)('A' + t));
      for (int i = 0; i < 40; i++) {
        put(u, NULL, body);
        kx_cache_entry *e = kx_cache_get(u, NULL);
        // A miss is allowed while other threads are storing; only an entry that is found has to be
        // whole.
        if (e) {
          std::string got = body_of(e);
          // The first letter tells which thread wrote the body, and so how long it must be: C is
          // thread 2, which gives 20000 + 2 * 977 = 21954 bytes. Another length or a second letter
          // means that two stores were mixed.
          size_t want = got.empty() ? 0 : (size_t)(20000 + 977 * (got[0] - 'A'));
          if (got.size() != want || got.find_first_not_of(got[0]) != std::string::npos) mixed++;
        }
        kx_cache_entry_free(e);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0);
  kx_cache_entry *e = kx_cache_get(u, NULL);
  ASSERT_NE(e, nullptr);
  std::string got = body_of(e);
  EXPECT_EQ(got.size(), (size_t)(20000 + 977 * (got[0] - 'A')));
  kx_cache_entry_free(e);
  // No temporary file is left behind.
  for (const std::string &f : cache_files()) EXPECT_FALSE(g_str_has_suffix(f.c_str(), ".tmp")) << f;
}

TEST_F(Cache, SwitchedOffCacheStoresNothing) {
  const char *headers[] = {"Cache-Control: max-age=60", NULL};
  route("/off", "body", headers);
  kx_config_mut()->cache_enabled = 0;
  // The cache is started again after each change of the setting, so that the new value takes
  // effect.
  kx_cache_init();
  kx_response_free(fetch(url("/off")));
  kx_response_free(fetch(url("/off")));
  EXPECT_EQ(requests(), 2);
  kx_config_mut()->cache_enabled = 1;
  kx_cache_init();

  // KX_NO_CACHE, set at all, switches the cache off for the run.
  g_setenv("KX_NO_CACHE", "", TRUE);
  // The variable was set while the configuration was already running, so the configuration is
  // started again to read it, and the cache after it.
  kx_config_shutdown();
  kx_config_init();
  kx_cache_init();
  kx_response_free(fetch(url("/off")));
  kx_response_free(fetch(url("/off")));
  EXPECT_EQ(requests(), 4);
  // Removed before the configuration starts again, or the cache would stay off for the rest of the
  // process.
  g_unsetenv("KX_NO_CACHE");
  kx_config_shutdown();
  kx_config_init();
  kx_cache_init();
  kx_response_free(fetch(url("/off")));
  kx_response_free(fetch(url("/off")));
  // Four requests were made while the cache was off. The first fetch after that adds one, as
  // nothing had been stored, and the second is answered from the cache.
  EXPECT_EQ(requests(), 5);
}

}  // namespace
