// The loopback test server, driven by libcurl: routes, the request record,
// redirects, delays, dripped, chunked, truncated and compressed bodies,
// keep-alive, the fallback route, proxied targets, held replies and the
// in-flight count, malformed requests, prompt stopping, and HTTPS with a
// certificate made at test time.
#include "tests/support/http_server.h"

#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one transfer left behind. Read code to learn whether the transfer itself worked and status
// to learn what the server said: a 404 still comes with CURLE_OK, and status stays 0 when no
// response line arrived.
struct Fetch {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  // Raw header lines with their CRLF, from every response of the transfer in order, so a followed
  // redirect leaves both header blocks here.
  std::string headers;
  double seconds = 0;
};

// libcurl calls this for body bytes and for header lines, with user pointing at the std::string to
// fill. The data is not NUL-terminated, so the length decides, which also keeps NUL bytes in a
// body. Returning any count other than size * n would make libcurl abort the transfer.
size_t append_cb(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

// The pointers are borrowed, so what they point at must live until the fetch returns. The defaults
// give a plain GET that does not follow redirects.
struct FetchOpts {
  const char *const *headers = nullptr;  // NULL-terminated
  // Turns the request into a POST. No size is set for it, so libcurl measures it as a C string and
  // it cannot carry NUL bytes.
  const char *post = nullptr;
  int follow = 0;
  int decode = 1;  // ask for and decode compressed bodies
  // Covers the whole transfer, including connecting and any delay the server makes.
  long timeout_ms = 5000;
  const char *ca_file = nullptr;
  const char *resolve = nullptr;  // "host:port:address"
};

// One request on the given handle (so tests can reuse a connection).
Fetch fetch_with(CURL *h, const std::string &url, const FetchOpts &o) {
  Fetch f;
  // Drops the options of the previous call, whose pointers to strings, lists and result buffers
  // are no longer valid, but keeps the handle's open connections. KeepAliveUnlessAskedToClose
  // depends on that.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &f.headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  // "*" turns proxies off for every host, so a proxy named in the environment cannot divert the
  // loopback requests.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, (long)o.follow);
  // An empty string asks for every encoding this libcurl can decode. With the option left unset,
  // no Accept-Encoding is sent and the body is handed over as it came.
  if (o.decode)
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (o.post)
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.post);
  if (o.ca_file)
    curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file);
  struct curl_slist *hdrs = nullptr, *res = nullptr;
  for (const char *const *p = o.headers; p && *p; p++)
    hdrs = curl_slist_append(hdrs, *p);
  if (hdrs)
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  // Maps one host and port to an address without a name lookup, while the certificate is still
  // checked against the host name in the URL.
  if (o.resolve) {
    res = curl_slist_append(res, o.resolve);
    curl_easy_setopt(h, CURLOPT_RESOLVE, res);
  }
  f.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &f.seconds);
  // libcurl does not copy these lists, so they may be freed only after the transfer has run. Both
  // calls accept a null list.
  curl_slist_free_all(hdrs);
  curl_slist_free_all(res);
  return f;
}

// A new handle for each call, hence a new connection for each call. Tests about connection reuse
// must keep their own handle and call fetch_with.
Fetch fetch(const std::string &url, const FetchOpts &o = FetchOpts()) {
  CURL *h = curl_easy_init();
  Fetch f = fetch_with(h, url, o);
  curl_easy_cleanup(h);
  return f;
}

// The body expected from a reply with generated_len n. Each byte depends only on its index, so
// pattern(5000) is also the first half of pattern(10000), which TruncatedBodies relies on.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = (char)kx_test_http_pattern_byte(i);
  return s;
}

// The CRLF pins the end of the line: "Content-Length: 6" does not match "Content-Length: 60".
// Upper and lower case must agree. The result is 0 or 1, so it can be compared with a flag such as
// chunked.
int has_line(const std::string &headers, const std::string &line) {
  return headers.find(line + "\r\n") != std::string::npos;
}

// The steady clock does not jump when the system time is set, so limits measured with it hold.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each test gets a server of its own, so its request indexes and connection counts start at 0 and
// no route is left over from another test.
class HttpServer : public ::testing::Test {
 protected:
  // Runs once, before any test body, and so before HeldRepliesInFlightAndTimes uses libcurl from
  // several threads.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void SetUp() override {
    srv = kx_test_http_start(nullptr);
    // A failure here skips the test body, but TearDown still runs and passes NULL to the stop
    // call, which accepts it.
    ASSERT_NE(srv, nullptr);
    base = kx_test_http_base_url(srv);
  }
  void TearDown() override { kx_test_http_stop(srv); }
  std::string url(const char *path) const { return base + path; }

  kx_test_http *srv = nullptr;
  std::string base;
};

TEST_F(HttpServer, GetPostAndTheRequestRecord) {
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  EXPECT_GT(kx_test_http_port(srv), 0);
  // Zeroed fields mean defaults: status 0 without a location is answered as 200, and body_len 0
  // has the body measured as a string, here 6 bytes.
  kx_test_http_reply hello = {};
  hello.body = "hello\n";
  kx_test_http_route(srv, "/hello", &hello);

  // The space at the end of the first header is deliberate: the lookup by name must trim it, while
  // the raw header block must still show it.
  const char *hdrs[] = {"X-Probe: one two ", "Accept-Language: fr", nullptr};
  FetchOpts o;
  o.headers = hdrs;
  Fetch f = fetch(url("/hello?q=1"), o);
  EXPECT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "hello\n");
  EXPECT_TRUE(has_line(f.headers, "Content-Length: 6"));

  FetchOpts post;
  post.post = "a=1&b=2";
  Fetch p = fetch(url("/hello"), post);
  EXPECT_EQ(p.status, 200);

  Fetch missing = fetch(url("/nowhere"));
  EXPECT_EQ(missing.code, CURLE_OK);
  EXPECT_EQ(missing.status, 404);

  // Records are numbered in order of arrival: 0 the GET, 1 the POST, 2 the request answered with
  // 404, which is recorded like the others.
  ASSERT_EQ(kx_test_http_request_count(srv), 3);
  EXPECT_STREQ(kx_test_http_request_method(srv, 0), "GET");
  EXPECT_STREQ(kx_test_http_request_target(srv, 0), "/hello?q=1");
  EXPECT_STREQ(kx_test_http_request_header(srv, 0, "x-probe"), "one two");
  EXPECT_STREQ(kx_test_http_request_header(srv, 0, "ACCEPT-LANGUAGE"), "fr");
  EXPECT_EQ(kx_test_http_request_header(srv, 0, "X-Absent"), nullptr);
  EXPECT_NE(strstr(kx_test_http_request_headers(srv, 0), "X-Probe: one two \r\n"), nullptr);
  // Starts at 99 so that the 0 expected below can only have been written by the call.
  size_t len = 99;
  EXPECT_STREQ(kx_test_http_request_body(srv, 0, &len), "");
  EXPECT_EQ(len, 0u);

  EXPECT_STREQ(kx_test_http_request_method(srv, 1), "POST");
  EXPECT_STREQ(kx_test_http_request_body(srv, 1, &len), "a=1&b=2");
  EXPECT_EQ(len, 7u);
  EXPECT_STREQ(kx_test_http_request_target(srv, 2), "/nowhere");

  // Out of range: NULL, never a crash.
  EXPECT_EQ(kx_test_http_request_method(srv, 3), nullptr);
  EXPECT_EQ(kx_test_http_request_header(srv, -1, "Host"), nullptr);
  EXPECT_EQ(kx_test_http_request_body(srv, 3, &len), nullptr);
  // len still held 7 from record 1, so this shows that an index out of range resets it too.
  EXPECT_EQ(len, 0u);
}

TEST_F(HttpServer, RouteStatusHeadersAndReplacement) {
  const char *hdrs[] = {"Content-Type: text/plain; charset=utf-8", "X-Custom: yes",
                        "Set-Cookie: a=1", "Set-Cookie: b=2", nullptr};
  kx_test_http_reply r = {};
  r.status = 201;
  r.headers = hdrs;
  r.body = "made";
  kx_test_http_route(srv, "/r", &r);

  Fetch f = fetch(url("/r"));
  EXPECT_EQ(f.status, 201);
  EXPECT_EQ(f.body, "made");
  // The array's closing nullptr is visited as well, hence the check inside. The two Set-Cookie
  // lines must each arrive as a line of their own, not merged or replaced.
  for (const char *h : hdrs) {
    if (h) {
      EXPECT_TRUE(has_line(f.headers, h)) << h << " missing from\n" << f.headers;
    }
  }

  // A body with NUL bytes keeps its given length.
  kx_test_http_reply bin = {};
  bin.body = "a\0b\0c";
  // Needed because measuring the literal as a string would stop at the first NUL and give 1
  // instead of 5.
  bin.body_len = 5;
  kx_test_http_route(srv, "/r", &bin);
  Fetch g = fetch(url("/r"));
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, std::string("a\0b\0c", 5));
  // Setting a route again replaces the whole reply: nothing of the earlier headers carries over.
  EXPECT_FALSE(has_line(g.headers, "X-Custom: yes"));
}

TEST_F(HttpServer, Redirects) {
  kx_test_http_reply target = {};
  target.body = "arrived";
  kx_test_http_route(srv, "/new", &target);
  kx_test_http_reply moved = {};
  moved.status = 301;
  moved.location = "/new";
  kx_test_http_route(srv, "/old", &moved);
  std::string abs = url("/new");
  kx_test_http_reply found = {};  // status left 0: 302
  found.location = abs.c_str();
  kx_test_http_route(srv, "/found", &found);

  // Without follow the client stops at the redirect itself, so its status and Location can be
  // read.
  Fetch plain = fetch(url("/old"));
  EXPECT_EQ(plain.status, 301);
  EXPECT_TRUE(has_line(plain.headers, "Location: /new"));

  Fetch f302 = fetch(url("/found"));
  EXPECT_EQ(f302.status, 302);
  EXPECT_TRUE(has_line(f302.headers, "Location: " + abs));

  FetchOpts follow;
  follow.follow = 1;
  Fetch f = fetch(url("/old"), follow);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "arrived");
  // The two plain fetches are records 0 and 1; the followed one adds two more, 2 for the old path
  // and 3 for the new one.
  ASSERT_EQ(kx_test_http_request_count(srv), 4);
  EXPECT_STREQ(kx_test_http_request_target(srv, 2), "/old");
  EXPECT_STREQ(kx_test_http_request_target(srv, 3), "/new");
}

TEST_F(HttpServer, DelayedReplyAndClientTimeout) {
  kx_test_http_reply slow = {};
  slow.body = "late";
  slow.delay_ms = 250;
  kx_test_http_route(srv, "/slow", &slow);

  Fetch f = fetch(url("/slow"));
  EXPECT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.body, "late");
  // Kept below the 250 ms delay to leave room for differences between the two clocks.
  EXPECT_GE(f.seconds, 0.2);

  FetchOpts quick;
  // Well under the 250 ms delay, so the client gives up before the reply is due.
  quick.timeout_ms = 80;
  Fetch t = fetch(url("/slow"), quick);
  EXPECT_EQ(t.code, CURLE_OPERATION_TIMEDOUT);
  // The request is recorded before the server begins to wait; on a loaded
  // machine the server thread may read it only after the client gave up.
  for (int i = 0; i < 1000 && kx_test_http_request_count(srv) < 2; i++) g_usleep(10 * 1000);
  EXPECT_EQ(kx_test_http_request_count(srv), 2);
}

TEST_F(HttpServer, TruncatedBodies) {
  // Announced length larger than what is sent, for a plain and a chunked
  // body; the client sees the first half and an error.
  struct Case {
    int chunked;
    CURLcode want;
  } cases[] = {{0, CURLE_PARTIAL_FILE}, {1, CURLE_PARTIAL_FILE}};
  // The plain body fails because fewer bytes arrive than Content-Length announced. The chunked one
  // announces no total, and fails because the connection ends before the closing chunk.
  for (const Case &c : cases) {
    kx_test_http_reply r = {};
    r.generated_len = 10000;
    r.truncate = 1;
    r.chunked = c.chunked;
    kx_test_http_route(srv, "/cut", &r);
    Fetch f = fetch(url("/cut"));
    EXPECT_EQ(f.code, c.want) << "chunked " << c.chunked << ": " << curl_easy_strerror(f.code);
    EXPECT_EQ(f.body, pattern(5000)) << "chunked " << c.chunked;
    if (!c.chunked) {
      EXPECT_TRUE(has_line(f.headers, "Content-Length: 10000"));
    }
  }
}

TEST_F(HttpServer, DrippedAndChunkedBodiesArriveWhole) {
  struct Case {
    int chunked, drip_ms;
    size_t drip_bytes;
  } cases[] = {{0, 5, 100}, {1, 5, 100}, {1, 0, 0}};
  // Dripping is tried with both framings, and the last case sends chunks without any pause. 1000
  // bytes in pieces of 100 make ten pieces with nine gaps of 5 ms, 45 ms in all, hence the lower
  // limit of 0.04 s.
  for (const Case &c : cases) {
    kx_test_http_reply r = {};
    r.generated_len = 1000;
    r.chunked = c.chunked;
    r.drip_ms = c.drip_ms;
    r.drip_bytes = c.drip_bytes;
    kx_test_http_route(srv, "/drip", &r);
    Fetch f = fetch(url("/drip"));
    EXPECT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.body, pattern(1000));
    // Checks both ways: the header must be there for a chunked reply and absent for a plain one.
    EXPECT_EQ(has_line(f.headers, "Transfer-Encoding: chunked"), c.chunked);
    if (c.drip_ms) {
      EXPECT_GE(f.seconds, 0.04);  // ten pieces, 5 ms apart
    }
  }
}

TEST_F(HttpServer, CompressedBodies) {
  std::vector<kx_test_http_encoding> encodings = {KX_TEST_HTTP_GZIP};
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  // Brotli is tested only when the server can produce it and this libcurl can decode it; gzip is
  // tested in any case.
  if (kx_test_http_has_brotli() && (info->features & CURL_VERSION_BROTLI))
    encodings.push_back(KX_TEST_HTTP_BROTLI);
  for (kx_test_http_encoding e : encodings) {
    const char *name = e == KX_TEST_HTTP_GZIP ? "gzip" : "br";
    kx_test_http_reply r = {};
    r.generated_len = 50000;
    r.encoding = e;
    kx_test_http_route(srv, "/z", &r);

    Fetch decoded = fetch(url("/z"));
    EXPECT_EQ(decoded.code, CURLE_OK) << name;
    EXPECT_TRUE(has_line(decoded.headers, std::string("Content-Encoding: ") + name)) << name;
    EXPECT_EQ(decoded.body, pattern(50000)) << name;

    FetchOpts raw;
    raw.decode = 0;
    // This request names no accepted encoding and still gets a compressed body: the route decides
    // the encoding, without negotiation.
    Fetch f = fetch(url("/z"), raw);
    EXPECT_LT(f.body.size(), 50000u) << name;
    EXPECT_GT(f.body.size(), 0u) << name;
    // A failed EXPECT does not end the test, so the size is checked again before indexing. Every
    // gzip stream starts with these two bytes; brotli has no such mark.
    if (e == KX_TEST_HTTP_GZIP && f.body.size() > 2) {
      EXPECT_EQ((unsigned char)f.body[0], 0x1f);
      EXPECT_EQ((unsigned char)f.body[1], 0x8b);
    }
  }
}

TEST_F(HttpServer, KeepAliveUnlessAskedToClose) {
  kx_test_http_reply keep = {};
  keep.body = "k";
  kx_test_http_route(srv, "/keep", &keep);
  kx_test_http_reply shut = {};
  shut.body = "c";
  shut.close = 1;
  kx_test_http_route(srv, "/close", &shut);

  // One handle for all four requests, since the connection to reuse belongs to it. The first three
  // share a connection; the reply to /close ends it, so the fourth opens the second one.
  CURL *h = curl_easy_init();
  FetchOpts o;
  EXPECT_EQ(fetch_with(h, url("/keep"), o).body, "k");
  EXPECT_EQ(fetch_with(h, url("/keep"), o).body, "k");
  EXPECT_EQ(kx_test_http_connection_count(srv), 1);
  Fetch c = fetch_with(h, url("/close"), o);
  EXPECT_TRUE(has_line(c.headers, "Connection: close"));
  EXPECT_EQ(fetch_with(h, url("/keep"), o).body, "k");
  EXPECT_EQ(kx_test_http_connection_count(srv), 2);
  curl_easy_cleanup(h);
}

// Unknown paths fall back to the "*" route; a proxied request is answered
// from the route of its URL's path; a TLS handshake sent to the plain server
// is refused at once instead of waiting for a request head.
TEST_F(HttpServer, FallbackRouteProxiedTargetsAndStrayTls) {
  kx_test_http_reply named = {};
  named.body = "named";
  kx_test_http_route(srv, "/named", &named);
  // Asked before "*" is set, to show that the later answer comes from the fallback. A route with
  // the exact path still wins over it.
  EXPECT_EQ(fetch(url("/other")).status, 404);
  kx_test_http_reply any = {};
  any.body = "any";
  kx_test_http_route(srv, "*", &any);
  EXPECT_EQ(fetch(url("/other?q")).body, "any");
  EXPECT_EQ(fetch(url("/named")).body, "named");

  // Set up by hand because fetch_with turns proxies off. The host name can never resolve, so only
  // the server acting as proxy can answer, and libcurl then sends the full URL as the request
  // target.
  CURL *h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, "http://example.invalid:81/named?x");
  curl_easy_setopt(h, CURLOPT_PROXY, base.c_str());
  std::string body;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_cleanup(h);
  EXPECT_EQ(body, "named");
  int last = kx_test_http_request_count(srv) - 1;
  EXPECT_STREQ(kx_test_http_request_target(srv, last), "http://example.invalid:81/named?x");

  // A server that would wait 30 s for the head: the client, which gives up
  // after 20 s, sees the connection dropped instead.
  kx_test_http_opts patient = {};
  patient.io_timeout_s = 30;
  kx_test_http *plain = kx_test_http_start(&patient);
  ASSERT_NE(plain, nullptr);
  FetchOpts o;
  o.timeout_ms = 20000;
  Fetch tls = fetch("https://127.0.0.1:" + std::to_string(kx_test_http_port(plain)) + "/", o);
  // Both checks are needed: the handshake must fail, and not merely because the client ran out of
  // time.
  EXPECT_NE(tls.code, CURLE_OK);
  EXPECT_NE(tls.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(kx_test_http_request_count(plain), 0);
  kx_test_http_stop(plain);
}

// Held replies wait for the test; the in-flight peak and the request times
// show how many requests overlapped.
TEST_F(HttpServer, HeldRepliesInFlightAndTimes) {
  kx_test_http_reply held = {};
  held.body = "held";
  held.hold = 1;
  kx_test_http_route(srv, "/held", &held);
  // Sized before the threads start, so each one writes its own element and the vector never moves.
  // The elements are read only after the joins.
  std::vector<Fetch> got(3);
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; i++)
    clients.emplace_back([this, &got, i] { got[(size_t)i] = fetch(url("/held")); });
  ASSERT_EQ(kx_test_http_wait_held(srv, 3, 5000), 1);
  EXPECT_EQ(kx_test_http_held_count(srv), 3);
  // Only three clients exist, so a wait for a fourth must run out its 50 ms and return 0.
  EXPECT_EQ(kx_test_http_wait_held(srv, 4, 50), 0);
  // Lets one reply go. The count falls only once a server thread has woken, so the loop below
  // polls for up to about a second.
  kx_test_http_release(srv, 1);
  for (int tries = 0; tries < 500 && kx_test_http_held_count(srv) != 2; tries++)
    g_usleep(2000);
  EXPECT_EQ(kx_test_http_held_count(srv), 2);
  // A negative count releases every held reply; without it the joins would wait until the clients
  // time out.
  kx_test_http_release(srv, -1);
  for (auto &t : clients)
    t.join();
  for (const Fetch &f : got)
    EXPECT_EQ(f.body, "held");
  EXPECT_EQ(kx_test_http_held_count(srv), 0);
  EXPECT_EQ(kx_test_http_peak_in_flight(srv), 3);
  // A release given before a reply is held lets it through at once.
  kx_test_http_release(srv, 1);
  EXPECT_EQ(fetch(url("/held")).body, "held");
  // Three held requests and the one released in advance make indexes 0 to 3. The two times may be
  // equal, but the end never comes before the start; index 4 does not exist and gives 0.
  for (int i = 0; i < 4; i++) {
    int64_t in = 0, out = 0;
    ASSERT_EQ(kx_test_http_request_times(srv, i, &in, &out), 1);
    EXPECT_GT(in, 0);
    EXPECT_GE(out, in);
  }
  EXPECT_EQ(kx_test_http_request_times(srv, 4, nullptr, nullptr), 0);
}

// Sends raw bytes on a fresh connection and returns everything read back
// until the server closes.
std::string raw_exchange(int port, const std::string &bytes) {
  // Uses a bare socket because libcurl would not send such broken requests. If connecting fails
  // the result is empty, which fails the caller's comparison.
  GSocketClient *client = g_socket_client_new();
  // Bounds each socket operation to 5 s: a server that neither answers nor closes makes the read
  // return -1, which ends the loop instead of hanging the test.
  g_socket_client_set_timeout(client, 5);
  GSocketConnection *conn = g_socket_client_connect_to_host(client, "127.0.0.1", (guint16)port, nullptr, nullptr);
  std::string got;
  if (conn) {
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
    g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
    char buf[4096];
    gssize n;
    while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0)
      got.append(buf, (size_t)n);
    g_object_unref(conn);
  }
  g_object_unref(client);
  return got;
}

TEST_F(HttpServer, MalformedRequestsGet400) {
  // In turn: a request line without its parts, a header without a colon, a body length of about
  // 100 billion bytes, and a chunk size that is not hexadecimal.
  const char *cases[] = {
      "NONSENSE\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const char *c : cases) {
    std::string got = raw_exchange(kx_test_http_port(srv), c);
    EXPECT_EQ(got.rfind("HTTP/1.1 400 ", 0), 0u) << c << " got: " << got;
  }
  // An endless header block is cut off, not buffered without limit.
  std::string huge = "GET / HTTP/1.1\r\nX-Big: " + std::string(200000, 'x');
  // The header never ends with a blank line, so an answer can come only from a limit on its size.
  EXPECT_EQ(raw_exchange(kx_test_http_port(srv), huge).rfind("HTTP/1.1 400 ", 0), 0u);
  // A refused request leaves no record, so counts in other tests cover only well-formed ones.
  EXPECT_EQ(kx_test_http_request_count(srv), 0);
}

// Stands outside the fixture because stopping the server is the thing measured. The multi
// interface lets this one thread start a transfer and leave it unfinished.
TEST(HttpServerStop, PromptWithIdleSlowAndUnstartedWork) {
  kx_test_http *srv = kx_test_http_start(nullptr);
  ASSERT_NE(srv, nullptr);
  kx_test_http_reply r = {};
  r.body = "x";
  r.delay_ms = 30000;
  kx_test_http_route(srv, "/forever", &r);

  // One client waits on the long delay, one connects and sends nothing.
  CURLM *multi = curl_multi_init();
  CURL *h = curl_easy_init();
  std::string url = std::string(kx_test_http_base_url(srv)) + "/forever";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_multi_add_handle(multi, h);
  GSocketClient *client = g_socket_client_new();
  GSocketConnection *idle = g_socket_client_connect_to_host(client, "127.0.0.1", (guint16)kx_test_http_port(srv), nullptr, nullptr);
  ASSERT_NE(idle, nullptr);
  int running = 1;
  auto t0 = std::chrono::steady_clock::now();
  // The transfer advances only while curl_multi_perform is called, so the loop drives it until the
  // server has recorded the request, for at most 5 s.
  while (kx_test_http_request_count(srv) < 1 && seconds_since(t0) < 5) {
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  }
  ASSERT_EQ(kx_test_http_request_count(srv), 1);

  // The clock starts again here, so the limit covers the stop alone: under 1 s although the reply
  // is due only after 30 s.
  t0 = std::chrono::steady_clock::now();
  kx_test_http_stop(srv);
  EXPECT_LT(seconds_since(t0), 1.0);

  // Released only now, so that the silent connection was still open while the server stopped.
  g_object_unref(idle);
  g_object_unref(client);
  // libcurl wants the easy handle taken out of the multi handle before either is cleaned up.
  curl_multi_remove_handle(multi, h);
  curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
  kx_test_http_stop(nullptr);
}

TEST(HttpServerStop, LifetimeEndsAnUnstoppedServer) {
  kx_test_http_opts opts = {};
  opts.lifetime_ms = 100;
  kx_test_http *srv = kx_test_http_start(&opts);
  ASSERT_NE(srv, nullptr);
  std::string base = kx_test_http_base_url(srv);
  // Three times the lifetime, so a late timer does not fail the test.
  g_usleep(300 * 1000);
  FetchOpts o;
  o.timeout_ms = 500;
  Fetch f = fetch(base + "/", o);
  EXPECT_NE(f.code, CURLE_OK);
  // The handle stays usable after the lifetime has ended the service, and it must still be stopped
  // to be released.
  EXPECT_EQ(kx_test_http_request_count(srv), 0);
  kx_test_http_stop(srv);
}

TEST(HttpServerTls, HttpsWithAGeneratedCertificate) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  kx_test_http_cert *cert = kx_test_http_make_cert();
  ASSERT_NE(cert, nullptr);
  kx_test_http_opts opts = {};
  opts.tls_cert_file = cert->cert_file;
  opts.tls_key_file = cert->key_file;
  kx_test_http *srv = kx_test_http_start(&opts);
  ASSERT_NE(srv, nullptr);
  std::string base = kx_test_http_base_url(srv);
  EXPECT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
  kx_test_http_reply r = {};
  r.generated_len = 40000;
  r.encoding = KX_TEST_HTTP_GZIP;
  kx_test_http_route(srv, "/secure", &r);

  FetchOpts trusted;
  // The server's own certificate serves as the client's authority file, so the check succeeds
  // without touching the system's store.
  trusted.ca_file = cert->cert_file;
  Fetch f = fetch(base + "/secure", trusted);
  EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.body, pattern(40000));

  // A client that does not trust the certificate refuses it, and plain
  // HTTP on the TLS port fails the handshake; neither is recorded.
  std::string port = std::to_string(kx_test_http_port(srv));
  Fetch bad = fetch(base + "/secure");
  EXPECT_NE(bad.code, CURLE_OK);
  Fetch plain = fetch("http://127.0.0.1:" + port + "/secure");
  EXPECT_NE(plain.code, CURLE_OK);
  // Only the trusted fetch counts: both refused clients fail during the handshake, before any
  // request is read.
  EXPECT_EQ(kx_test_http_request_count(srv), 1);

  // The server carries on, and the certificate also names localhost.
  std::string resolve = "localhost:" + port + ":127.0.0.1";
  // Points into the local string, which must therefore outlive the fetch below.
  trusted.resolve = resolve.c_str();
  Fetch byname = fetch("https://localhost:" + port + "/secure", trusted);
  EXPECT_EQ(byname.code, CURLE_OK) << curl_easy_strerror(byname.code);
  EXPECT_EQ(kx_test_http_request_count(srv), 2);

  kx_test_http_stop(srv);
  // Copied first, because the free call releases the struct that holds the path. That call must
  // also delete the folder from disk.
  std::string dir = cert->dir;
  kx_test_http_cert_free(cert);
  EXPECT_FALSE(g_file_test(dir.c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace
