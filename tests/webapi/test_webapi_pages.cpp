// The network-facing Web APIs end to end: the built kestrava binary loads
// pages from one loopback server (the page's origin) whose scripts reach
// it and a second server on another port (another origin). The page
// scripts push what they see into `out`; the servers' request records show
// what went out.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"
#include "tests/support/ws_server.h"

static kx_test_net_home g_home("kx-webapi-pages");

namespace {

class WebApiPages : public kx_loopback_test {
 protected:
  static inline kx_test_http *other_srv = nullptr;
  int other_before = 0;

  static void SetUpTestSuite() {
    kx_loopback_test::SetUpTestSuite();
    if (other_srv) return;
    kx_test_http_opts opts = {};
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    other_srv = kx_test_http_start(&opts);
  }
  static void TearDownTestSuite() {
    kx_test_http_stop(other_srv);
    other_srv = nullptr;
    kx_loopback_test::TearDownTestSuite();
  }
  void SetUp() override {
    kx_loopback_test::SetUp();
    ASSERT_NE(other_srv, nullptr);
    other_before = kx_test_http_request_count(other_srv);
  }

  // The page's origin, and the other one.
  std::string origin() { return kx_test_http_base_url(srv); }
  std::string other(const char *path) { return std::string(kx_test_http_base_url(other_srv)) + path; }

  // Serves `body` at `path` of the other origin with these header lines.
  void other_route(const char *path, const char *body, std::vector<const char *> headers) {
    headers.push_back(nullptr);
    kx_test_http_reply r = {};
    r.body = body;
    r.headers = headers.data();
    kx_test_http_route(other_srv, path, &r);
  }

  // Loads a page whose script is `script` (with OTHER set to the other
  // origin and `out` an empty array) and answers `out.join(' | ')` once
  // the page has settled.
  std::string run_page(const char *path, const std::string &script, const char *markup = "") {
    html(path, std::string(markup) + "<script>var OTHER = '" + other("") + "', out = [];\n" +
                   script + "\n</script>");
    kx_headless_run r = kx_run_headless(g_home.root, {"--settle-ms=600", "--time-ms=0"},
                                        {"--url=" + url(path), "--eval=out.join(' | ')"});
    EXPECT_EQ(r.status, 0) << r.err;
    return kx_eval_line(r);
  }

  // The index of the first request for `target` on `server` since `from`.
  static int request_for(kx_test_http *server, int from, const char *target) {
    for (int i = from; i < kx_test_http_request_count(server); i++)
      if (strcmp(kx_test_http_request_target(server, i), target) == 0) return i;
    return -1;
  }
};

// A same-origin 404 is an answer, not a failure; a response from the other
// port without Access-Control-Allow-Origin fails the fetch (a TypeError,
// nothing readable); with the page's origin or "*" allowed it is readable,
// typed "cors".
TEST_F(WebApiPages, FetchAcrossTwoOrigins) {
  route("/fo/missing", "gone", "text/plain", 404);
  other_route("/fo/closed", "secret", {"Content-Type: text/plain"});
  std::string allow = "Access-Control-Allow-Origin: " + origin();
  other_route("/fo/open", "shared", {"Content-Type: text/plain", allow.c_str()});
  other_route("/fo/star", "star", {"Content-Type: text/plain", "Access-Control-Allow-Origin: *"});
  std::string got = run_page(
      "/fo/p",
      "function show(r) { return r.text().then(t => [r.type, r.status, r.ok,"
      " JSON.stringify(r.statusText), JSON.stringify(t), r.headers.get('content-type')].join(' ')); }"
      "Promise.all([fetch('/fo/missing'), fetch(OTHER + '/fo/closed'), fetch(OTHER + '/fo/open'),"
      " fetch(OTHER + '/fo/star')].map(p => p.then(show, e => 'failed ' + e.name)))"
      ".then(all => out.push(...all));");
  EXPECT_EQ(got,
            "basic 404 false \"Not Found\" \"gone\" text/plain | "
            "failed TypeError | "
            "cors 200 true \"OK\" \"shared\" text/plain | "
            "cors 200 true \"OK\" \"star\" text/plain");
  // The refused request did reach the other origin.
  EXPECT_GE(request_for(other_srv, other_before, "/fo/closed"), 0);
}

// XMLHttpRequest shows every response header of its own origin, at most
// the five listed ones of another origin that allows it, and fails as a
// network error (status 0, nothing shown) for one that does not.
TEST_F(WebApiPages, XhrResponseHeadersAreFiltered) {
  route("/xh/same", "same", "text/plain", 200, "X-Secret: 1");
  std::string allow = "Access-Control-Allow-Origin: " + origin();
  other_route("/xh/open", "open", {"Content-Type: text/plain", "X-Secret: 2", allow.c_str()});
  other_route("/xh/closed", "closed", {"Content-Type: text/plain", "X-Secret: 3"});
  std::string got = run_page(
      "/xh/p",
      "function get(u) { return new Promise(ok => { var x = new XMLHttpRequest();"
      " x.onload = () => ok([x.status, JSON.stringify(x.responseText), String(x.getResponseHeader('x-secret')),"
      "   x.getAllResponseHeaders().toLowerCase().split('\\r\\n').filter(l => l)"
      "   .map(l => l.split(':')[0]).filter(n => /^(x-secret|content-type|access-control-allow-origin)$/.test(n))"
      "   .sort().join(',')].join(' '));"
      " x.onerror = () => ok('error'); x.open('GET', u); x.send(); }); }"
      "function blob(u) { return new Promise(ok => { var x = new XMLHttpRequest();"
      " x.responseType = 'blob'; x.onload = () => ok(['blob', x.status,"
      "   JSON.stringify(x.response.type), x.response.size].join(' '));"
      " x.onerror = () => ok('blob error ' + x.status + ' ' + x.response); x.open('GET', u); x.send(); }); }"
      "Promise.all([get('/xh/same'), get(OTHER + '/xh/open'), get(OTHER + '/xh/closed'),"
      " blob(OTHER + '/xh/open'), blob(OTHER + '/xh/closed')])"
      ".then(all => out.push(...all));");
  EXPECT_EQ(got,
            "200 \"same\" 1 content-type,x-secret | "
            "200 \"open\" null access-control-allow-origin,content-type | "
            "error | "
            "blob 200 \"text/plain\" 4 | blob error 0 ");
}

// A FormData made from a form (its file control left out) with a File
// appended goes out as multipart: each field, then the file with its
// quoted name and type.
TEST_F(WebApiPages, FormDataFromAFormWithAFileGoesAsMultipart) {
  route("/mp/post", "ok", "text/plain");
  std::string got = run_page(
      "/mp/p",
      "var fd = new FormData(document.getElementById('f'));"
      "fd.append('upload', new File(['file body'], 'a\"b.txt', {type: 'text/plain'}));"
      "fd.append('raw', new Blob([new Uint8Array([1, 2])]));"
      "fetch('/mp/post', {method: 'POST', body: fd}).then(r => r.text()).then(t => out.push(t));",
      "<form id=f><input name=who value='x y'><input type=checkbox name=c checked>"
      "<input type=checkbox name=off><input type=file name=pick>"
      "<textarea name=t>line</textarea><input type=submit name=go></form>");
  EXPECT_EQ(got, "ok");
  int i = request_for(srv, requests_before, "/mp/post");
  ASSERT_GE(i, 0);
  const char *type = kx_test_http_request_header(srv, i, "Content-Type");
  ASSERT_NE(type, nullptr);
  const char *prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(g_str_has_prefix(type, prefix)) << type;
  std::string b = std::string("--") + (type + strlen(prefix));
  size_t len = 0;
  const char *body = kx_test_http_request_body(srv, i, &len);
  std::string expected =
      b + "\r\nContent-Disposition: form-data; name=\"who\"\r\n\r\nx y\r\n" +
      b + "\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\non\r\n" +
      b + "\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nline\r\n" +
      b + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a%22b.txt\"\r\n"
          "Content-Type: text/plain\r\n\r\nfile body\r\n" +
      b + "\r\nContent-Disposition: form-data; name=\"raw\"; filename=\"blob\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n\x01\x02\r\n" +
      b + "--\r\n";
  EXPECT_EQ(std::string(body, len), expected);
}

// Pages tell a cancelled request from a failed one by the name of the
// rejection: AbortError for an abort without a reason, TimeoutError for a
// timed-out signal, the page's own reason when it gave one; a transfer
// failure is a TypeError.
TEST_F(WebApiPages, AbortAndTimeoutRejections) {
  kx_test_http_reply slow = {};
  slow.body = "late";
  slow.delay_ms = 1500;
  kx_test_http_route(srv, "/ab/slow", &slow);
  std::string got = run_page(
      "/ab/p",
      "function name(p) { return p.then(() => 'resolved', e => e && e.name ? e.name + ': ' + e.message"
      " : 'reason ' + e); }"
      "var c = new AbortController(), c2 = new AbortController();"
      "var a = name(fetch('/ab/slow', {signal: c.signal}));"
      "var b = name(fetch('/ab/slow', {signal: c2.signal}));"
      "var t = name(fetch('/ab/slow', {signal: AbortSignal.timeout(50)}));"
      "var f = name(fetch('http://127.0.0.1:1/'));"
      "setTimeout(() => { c.abort(); c2.abort('mine'); }, 20);"
      "Promise.all([a, b, t, f]).then(all => out.push(...all,"
      " String(c.signal.reason).startsWith('AbortError')));");
  EXPECT_EQ(got.substr(0, got.find(" | TypeError")),
            "AbortError: The operation was aborted. | reason mine | TimeoutError: signal timed out");
  EXPECT_NE(got.find(" | TypeError: "), std::string::npos) << got;
  EXPECT_TRUE(g_str_has_suffix(got.c_str(), " | true")) << got;
}

// A Blob's URL answers fetch with its bytes and type until it is revoked;
// FileReader gives the same bytes as text, an ArrayBuffer and a data URL.
TEST_F(WebApiPages, BlobUrlsAndFileReader) {
  std::string got = run_page(
      "/bl/p",
      "var blob = new Blob(['h\\u00e9!'], {type: 'Text/Plain'}), u = URL.createObjectURL(blob);"
      "function read(how) { return new Promise(ok => { var f = new FileReader();"
      " f.onload = () => ok(how === 'readAsArrayBuffer' ? Array.from(new Uint8Array(f.result)).join()"
      "   : f.result); f[how](blob); }); }"
      "fetch(u).then(r => r.text().then(t => [r.status, r.headers.get('content-type'), t].join(' ')))"
      ".then(first => { URL.revokeObjectURL(u);"
      "  return fetch(u).then(() => 'still there', e => e.message).then(second =>"
      "    Promise.all([read('readAsText'), read('readAsArrayBuffer'), read('readAsDataURL')])"
      "    .then(reads => out.push(first, second, ...reads))); });");
  EXPECT_EQ(got,
            "200 text/plain h\xc3\xa9! | blob URL not found | h\xc3\xa9! | 104,195,169,33 | "
            "data:text/plain;base64,aMOpIQ==");
}

// A beacon reaches its server, on the page's origin and on another, with
// its body and type; the page never hears the answer.
TEST_F(WebApiPages, SendBeaconReachesTheServer) {
  route("/bc/log", "", "text/plain", 204);
  other_route("/bc/log", "", {"Content-Type: text/plain"});
  std::string got = run_page(
      "/bc/p",
      "out.push(navigator.sendBeacon('/bc/log', 'x=1'),"
      " navigator.sendBeacon(OTHER + '/bc/log', new Blob(['{}'], {type: 'application/json'})),"
      " navigator.sendBeacon('ftp://127.0.0.1/bc/log'), navigator.sendBeacon(new URL(OTHER)));");
  EXPECT_EQ(got, "true | true | false | false");
  int i = request_for(srv, requests_before, "/bc/log");
  ASSERT_GE(i, 0);
  EXPECT_STREQ(kx_test_http_request_method(srv, i), "POST");
  EXPECT_STREQ(kx_test_http_request_header(srv, i, "Content-Type"), "text/plain;charset=UTF-8");
  size_t len = 0;
  const char *body = kx_test_http_request_body(srv, i, &len);
  EXPECT_EQ(std::string(body, len), "x=1");
  int j = request_for(other_srv, other_before, "/bc/log");
  ASSERT_GE(j, 0);
  EXPECT_STREQ(kx_test_http_request_header(other_srv, j, "Content-Type"), "application/json");
  body = kx_test_http_request_body(other_srv, j, &len);
  EXPECT_EQ(std::string(body, len), "{}");
}

// TextDecoder in a page: the byte-order mark is dropped unless kept on
// request, and fatal mode throws a TypeError on bytes that are not UTF-8
// where the default mode puts U+FFFD.
TEST_F(WebApiPages, TextDecoderWithBomAndFatalMode) {
  std::string got = run_page(
      "/td/p",
      "var bom = new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]), bad = new Uint8Array([0x61, 0xff]);"
      "out.push(new TextDecoder().decode(bom).length,"
      " new TextDecoder('utf-8', {ignoreBOM: true}).decode(bom).charCodeAt(0).toString(16),"
      " new TextDecoder().decode(bad).charCodeAt(1).toString(16),"
      " (function () { try { new TextDecoder('utf-8', {fatal: true}).decode(bad); return 'no'; }"
      "   catch (e) { return e.name + ': ' + e.message; } })(),"
      " new TextDecoder('utf-8', {fatal: true}).decode(bom),"
      " Array.from(new TextEncoder().encode('\\u00e9')).join());");
  EXPECT_EQ(got, "2 | feff | fffd | TypeError: The encoded data was not valid utf-8 | hi | 195,169");
}

// Bodies given as Blobs stay bytes in Response and Request, and a
// Response's blob() has them; a WebSocket's binary messages arrive as
// Blobs by default and as ArrayBuffers when binaryType says so, and Blobs,
// buffers and views go out as binary messages.
TEST_F(WebApiPages, BinaryBodiesAndMessagesStayBytes) {
  kx_test_ws *ws = kx_test_ws_start();
  ASSERT_NE(ws, nullptr);
  std::string got = run_page(
      "/bb/p",
      "var WSURL = '" + kx_test_ws_url(ws, "/echo") + "';"
      "function bytes(p) { return p.then(b => Array.from(new Uint8Array(b)).join('.')); }"
      "var bodies = Promise.all(["
      " bytes(new Response(new Blob([new Uint8Array([255, 0, 7])])).arrayBuffer()),"
      " new Response(new Blob(['h\\u00e9'])).text(),"
      " bytes(new Request('/x', {method: 'PUT', body: new Blob([new Uint8Array([1, 128])])})"
      "   .arrayBuffer()),"
      " new Response(new Uint8Array([200, 1])).blob().then(b => bytes(b.arrayBuffer())"
      "   .then(t => (b instanceof Blob) + ' ' + t))]);"
      "var messages = new Promise(ok => { var s = new WebSocket(WSURL), got = [];"
      " s.onopen = () => { s.send(new Uint8Array([0, 255, 128]));"
      "   s.send(new Blob([new Uint8Array([1, 2])]));"
      "   s.send(new DataView(new Uint8Array([5, 6, 7]).buffer, 1, 1)); };"
      " s.onmessage = e => { got.push(e.data);"
      "   if (got.length === 3) { s.binaryType = 'arraybuffer'; s.send(new Uint8Array([9, 250]).buffer); }"
      "   if (got.length === 4) { s.close(); ok(Promise.all(got.map(d => d instanceof Blob"
      "     ? bytes(d.arrayBuffer()).then(t => 'blob ' + t) : 'buffer ' + new Uint8Array(d).join('.')))); } }; });"
      "Promise.all([bodies, messages]).then(all => out.push(...all[0], ...all[1]));");
  EXPECT_EQ(got,
            "255.0.7 | h\xc3\xa9 | 1.128 | true 200.1 | "
            "blob 0.255.128 | blob 1.2 | blob 6 | buffer 9.250");
  kx_test_ws_stop(ws);
}

}  // namespace
