// The networked and node-making Web API natives against the loopback test
// servers: fetch with Response and Request objects, aborting, blob URLs,
// XMLHttpRequest, WebSocket, FormData, AbortSignal, the node constructors,
// and a context freed while requests are in flight.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "bindings/kx_bindings.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "webapi/webapi_internal.h"
#include "tests/webapi/webapi_page.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"
#include "tests/support/ws_server.h"

namespace {

kx_test_net_home g_home("kx-script-webapi");

template <typename F>
bool pump_until(F done) {
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(1000);
  }
  return true;
}

struct row {
  const char *expr, *expected;
};

const char *const k_doc =
    "<!DOCTYPE html><html><body><form id=f>"
    "<input name=a value=1><input name=b type=checkbox checked>"
    "<input name=c type=checkbox><input name=d disabled value=x>"
    "<textarea name=t>x y</textarea><input type=submit name=s value=go>"
    "</form></body></html>";

class WebApiNet : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    srv_ = kx_test_http_start(nullptr);
    ASSERT_NE(srv_, nullptr);
    static const char *const text_headers[] = {"Content-Type: text/plain", NULL};
    kx_test_http_reply text = {};
    text.body = "hello";
    text.headers = text_headers;
    kx_test_http_route(srv_, "/text", &text);
    static const char *const json_headers[] = {"Content-Type: application/json", NULL};
    kx_test_http_reply json = {};
    json.body = "{\"a\": 1, \"b\": [\"x\", \"y\"]}";
    json.headers = json_headers;
    kx_test_http_route(srv_, "/json", &json);
    kx_test_http_reply missing = {};
    missing.status = 404;
    missing.body = "gone";
    kx_test_http_route(srv_, "/missing", &missing);
    kx_test_http_reply post = {};
    post.body = "posted";
    kx_test_http_route(srv_, "/post", &post);
    kx_test_http_reply held = {};
    held.body = "late";
    held.hold = 1;
    kx_test_http_route(srv_, "/held", &held);
    page_ = new kx_webapi_page(k_doc);
    page_->js()->document_url = g_strdup((base() + "/page.html").c_str());
  }
  void TearDown() override {
    // Every transfer finishes before networking shuts down.
    kx_test_http_release(srv_, -1);
    if (page_) {
      EXPECT_TRUE(pump_until([&] { return in_flight(page_->js()) == 0; }));
    }
    delete page_;
    EXPECT_TRUE(pump_until([&] { return kx_net_origin_slots_in_use(base().c_str()) == 0; }));
    kx_test_http_stop(srv_);
    pump_until([] { return kx_ws_workers_running() == 0; });
    kx_net_shutdown();
    kx_config_shutdown();
  }

  std::string base() { return kx_test_http_base_url(srv_); }

  // Requests of the page whose completion has not run yet.
  static guint in_flight(kx_js *js) {
    return (js->fetches ? js->fetches->len : 0) + (js->xhr_sends ? js->xhr_sends->len : 0);
  }

  // Evaluates an expression giving a promise and pumps the main loop until
  // it settles: its value as text, or "rejected: " and the reason's
  // message (or the reason itself).
  // The text may hold statements: its completion value is the promise.
  std::string settle(const char *expr) {
    std::string quoted;
    for (const char *c = expr; *c; c++) {
      if (*c == '\\' || *c == '\'') quoted += '\\';
      quoted += *c;
    }
    std::string src = "var R = null; Promise.resolve((0, eval)('" + quoted +
                      "')).then(function (v) { R = String(v); }, function (e) {"
                      " R = 'rejected: ' + (e && e.message !== undefined ? e.message : e); });";
    page_->eval(src.c_str());
    bool done = pump_until([&] { return page_->eval("R !== null") == "true"; });
    EXPECT_TRUE(done) << expr;
    return page_->eval("R");
  }

  // Gives the global object `name` the bytes of `bytes_expr` where an
  // engine Blob keeps them.
  void give_blob_bytes(const char *name, const char *bytes_expr) {
    JSContext *ctx = page_->js()->context;
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue obj = JS_GetPropertyStr(ctx, global, name);
    JSValue bytes = JS_Eval(ctx, bytes_expr, strlen(bytes_expr), "<test>", JS_EVAL_TYPE_GLOBAL);
    EXPECT_EQ(kx_js_key_set(ctx, obj, KX_JS_KEY_BLOB_BYTES, bytes), 1) << name;
    JS_FreeValue(ctx, obj);
    JS_FreeValue(ctx, global);
  }

  // The text of what the global object `name` holds under the engine key
  // `key` (its `member` when one is given).
  std::string key_text(const char *name, int32_t key, const char *member = nullptr) {
    JSContext *ctx = page_->js()->context;
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue obj = JS_GetPropertyStr(ctx, global, name);
    JSValue v = kx_js_key_get(ctx, obj, key);
    if (member) {
      JSValue m = JS_GetPropertyStr(ctx, v, member);
      JS_FreeValue(ctx, v);
      v = m;
    }
    const char *text = JS_ToCString(ctx, v);
    std::string out = text ? text : "(no text)";
    JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, v);
    JS_FreeValue(ctx, obj);
    JS_FreeValue(ctx, global);
    return out;
  }

  kx_test_http *srv_ = nullptr;
  kx_webapi_page *page_ = nullptr;
};

// The byte, header, CORS and status functions the network objects share.
TEST_F(WebApiNet, SharedBodyHeaderAndCorsFunctions) {
  JSContext *ctx = page_->js()->context;
  page_->eval("var view = new Uint8Array(new Uint8Array([1, 2, 3, 4, 5]).buffer, 1, 3);"
              "var big = 'x'.repeat(33554433), bigBlob = {}, forged = {}, negative = {},"
              " plain = {}, nullBlob = {}, arrayBlob = {};");
  give_blob_bytes("bigBlob", "new Uint8Array(33554433)");
  // Page objects claiming lengths no body may have: nothing is allocated.
  give_blob_bytes("forged", "({length: 2 ** 32 - 1, 0: 65})");
  give_blob_bytes("negative", "({length: -2 ** 31})");
  give_blob_bytes("nullBlob", "null");
  give_blob_bytes("arrayBlob", "[104, 361, -1]");
  struct body_row {
    const char *name;
    int is_body;           // js_body_bytes, else js_blob_bytes
    long long length;      // -1: no bytes at all
    const char *prefix;    // the first bytes, or NULL
  } rows[] = {
      {"view", 1, 3, "\x02\x03\x04"},
      {"big", 1, -1, NULL},
      {"bigBlob", 1, 33554433, NULL},
      {"forged", 1, 0, NULL},
      {"forged", 0, 0, NULL},
      {"negative", 0, 0, NULL},
      {"nullBlob", 1, -1, NULL},
      {"plain", 1, -1, NULL},
      {"plain", 0, 15, "[object Object]"},
      {"arrayBlob", 0, 3, "hi\xff"},
  };
  for (const body_row &r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.is_body ? " body" : " blob"));
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue v = JS_GetPropertyStr(ctx, global, r.name);
    size_t n = 0;
    char *bytes = r.is_body ? js_body_bytes(ctx, v, &n) : js_blob_bytes(ctx, v, &n);
    if (r.length < 0) {
      EXPECT_EQ(bytes, nullptr);
    } else {
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ((long long)n, r.length);
      if (r.prefix) {
        EXPECT_EQ(memcmp(bytes, r.prefix, strlen(r.prefix)), 0);
      }
    }
    EXPECT_FALSE(JS_HasException(ctx));
    g_free(bytes);
    JS_FreeValue(ctx, v);
    JS_FreeValue(ctx, global);
  }

  for (const char *token : {"X-Custom", "x_custom", "!#$%&'*+-.^_`|~09Az"})
    EXPECT_EQ(js_header_name_is_token(token), 1) << token;
  for (const char *bad : {"", "a b", "a:b", "a(b", "caf\xc3\xa9", "a\tb"})
    EXPECT_EQ(js_header_name_is_token(bad), 0) << bad;
  for (const char *name : {"Sec-Fetch-Mode", "Proxy-Authorization", "COOKIE", "Keep-Alive", "DNT",
                           "Access-Control-Request-Method"})
    EXPECT_EQ(js_header_name_is_forbidden(name), 1) << name;
  for (const char *name : {"X-Custom", "Accept", "Content-Type", "Secret", "Proxied", "X-KXY"})
    EXPECT_EQ(js_header_name_is_forbidden(name), 0) << name;

  // Whether the page may read an answer: the facts the request routine
  // keeps in the response (its chain and whether credentials went along)
  // and the answer's Access-Control-Allow-* values.
  const char *page = "http://127.0.0.1:8000/p";
  const struct {
    const char *response, *allow;
    int allowed;
    int credentials = 0;
    const char *allow_credentials = NULL;
    int left_origin = 0, tainted = 0;
  } cors[] = {
      {"http://127.0.0.1:8000/x", NULL, 1},
      {"http://127.0.0.1:8001/x", NULL, 0},
      {"http://127.0.0.1:8001/x", "", 0},
      {"http://127.0.0.1:8001/x", " * ", 1},
      {"http://127.0.0.1:8001/x", "  HTTP://127.0.0.1:8000 \t", 1},
      {"http://127.0.0.1:8001/x", "http://127.0.0.1:8001", 0},
      {"http://127.0.0.1:8001/x", "null", 0},
      {"http://127.0.0.1:8001/x", "   ", 0},
      {"data:,x", NULL, 1},
      {"blob:kestrava/0", NULL, 1},
      {"about:", NULL, 1},
      // With credentials a "*" opens nothing; the page's origin, exactly,
      // with Access-Control-Allow-Credentials: true does.
      {"http://127.0.0.1:8001/x", "*", 0, 1},
      {"http://127.0.0.1:8001/x", "*", 0, 1, "true"},
      {"http://127.0.0.1:8001/x", "http://127.0.0.1:8000", 1, 1, "true"},
      {"http://127.0.0.1:8001/x", "http://127.0.0.1:8000", 1, 1, " true "},
      {"http://127.0.0.1:8001/x", "http://127.0.0.1:8000", 0, 1},
      {"http://127.0.0.1:8001/x", "http://127.0.0.1:8000", 0, 1, "TRUE"},
      {"http://127.0.0.1:8001/x", "HTTP://127.0.0.1:8000", 0, 1, "true"},
      {"http://127.0.0.1:8000/x", NULL, 1, 1},
      // A chain that left the page's origin and came back is not the
      // page's own; after a third origin it spoke for "null".
      {"http://127.0.0.1:8000/x", NULL, 0, 0, NULL, 1},
      {"http://127.0.0.1:8000/x", "*", 1, 0, NULL, 1},
      {"http://127.0.0.1:8000/x", "http://127.0.0.1:8000", 0, 0, NULL, 1, 1},
      {"http://127.0.0.1:8000/x", "null", 1, 0, NULL, 1, 1},
      {"http://127.0.0.1:8002/x", "http://127.0.0.1:8000", 1, 0, NULL, 1, 0},
      {"http://127.0.0.1:8002/x", "null", 1, 1, "true", 1, 1},
      {"http://127.0.0.1:8000/x", "*", 0, 1, "true", 1},
  };
  for (const auto &c : cors) {
    kx_response r = {};
    r.final_url = (char *)c.response;
    r.access_control_allow_origin = (char *)c.allow;
    r.access_control_allow_credentials = (char *)c.allow_credentials;
    r.credentials = c.credentials;
    r.left_origin = c.left_origin;
    r.tainted_origin = c.tainted;
    EXPECT_EQ(kx_response_readable(&r, page), c.allowed)
        << c.response << " " << (c.allow ? c.allow : "(none)") << " credentials " << c.credentials
        << " " << (c.allow_credentials ? c.allow_credentials : "(none)") << " left " << c.left_origin
        << " tainted " << c.tainted;
  }

  const struct {
    uint32_t status;
    const char *text;
  } texts[] = {{200, "OK"}, {404, "Not Found"}, {418, "I'm a teapot"}, {402, ""}, {0, ""},
               {505, "HTTP Version Not Supported"}, {599, ""}};
  for (const auto &t : texts) EXPECT_STREQ(js_http_status_text(t.status), t.text) << t.status;
}

TEST_F(WebApiNet, FetchResponsesAndBodies) {
  const row rows[] = {
      {"fetch('/text').then(r => [r.status, r.statusText, r.ok, r.type, r.url.endsWith('/text'),"
       " r.headers['content-type']].join())",
       "200,OK,true,basic,true,text/plain"},
      {"fetch('/text').then(r => r.text())", "hello"},
      {"fetch('/json').then(r => r.json()).then(j => j.a + j.b.join(''))", "1xy"},
      {"fetch('/missing').then(r => [r.status, r.ok, r.statusText].join())", "404,false,Not Found"},
      {"fetch('/text').then(r => r.arrayBuffer()).then(b => b.byteLength)", "5"},
      {"fetch('/text').then(r => r.text().then(() => r.text()))", "rejected: Already read"},
      {"fetch('/text').then(r => { r.text(); return r.clone().text(); })", "hello"},
      {"fetch(new Request('/json')).then(r => r.status)", "200"},
      {"fetch('http://127.0.0.1:1/x').catch(e => e instanceof TypeError)", "true"},
      {"fetch('/text', {signal: AbortSignal.abort('early')})", "rejected: early"},
  };
  for (const row &r : rows) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;

  const row sync_rows[] = {
      {"try { fetch(); 'no' } catch (e) { e instanceof TypeError && e.message }",
       "fetch requires a URL"},
      {"var r = new Response(); [r.body === '', r.status, r.ok, r.type].join()", "true,200,true,default"},
      {"var r = new Response('x', {status: 404}); [r.ok, r.statusText === ''].join()", "false,true"},
      {"new Response('x') instanceof Response", "false"},
      {"var q = new Request('/a?b', {method: 'post'}); q.url === location_base + '/a?b' && q.method",
       "POST"},
      {"var q2 = new Request(new Request('/z', {method: 'put', body: 'k'})); q2.method + q2.body",
       "PUTk"},
  };
  page_->eval(("var location_base = '" + base() + "';").c_str());
  for (const row &r : sync_rows) EXPECT_EQ(page_->eval(r.expr), r.expected) << r.expr;
  EXPECT_EQ(settle("new Response('a=1&b=x+y&c').formData().then(f => [...f].join(';'))"),
            "a,1;b,x y;c,");
}

TEST_F(WebApiNet, FetchSendsMethodHeadersAndBody) {
  EXPECT_EQ(settle("fetch('/post', {method: 'post', body: 'a=1', headers: {'X-A': '1',"
                   " 'Cookie': 'no', 'Bad Name': 'x', 'X-B': 'a\\nb'}}).then(r => r.text())"),
            "posted");
  ASSERT_EQ(kx_test_http_request_count(srv_), 1);
  EXPECT_STREQ(kx_test_http_request_method(srv_, 0), "POST");
  size_t len = 0;
  const char *body = kx_test_http_request_body(srv_, 0, &len);
  EXPECT_EQ(std::string(body, len), "a=1");
  EXPECT_STREQ(kx_test_http_request_header(srv_, 0, "X-A"), "1");
  EXPECT_STREQ(kx_test_http_request_header(srv_, 0, "Content-Type"), "text/plain;charset=UTF-8");
  EXPECT_EQ(kx_test_http_request_header(srv_, 0, "X-B"), nullptr);
  EXPECT_EQ(kx_test_http_request_header(srv_, 0, "Cookie"), nullptr);

  // A FormData body goes as multipart with its boundary; a method is sent
  // in upper case.
  EXPECT_EQ(settle("var fd = new FormData(); fd.append('k', 'v');"
                   "fetch('/post', {method: 'POST', body: fd}).then(r => r.status)"),
            "200");
  EXPECT_EQ(settle("fetch('/post', {method: 'patch'}).then(r => r.status)"), "200");
  ASSERT_EQ(kx_test_http_request_count(srv_), 3);
  const char *type = kx_test_http_request_header(srv_, 1, "Content-Type");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(g_str_has_prefix(type, "multipart/form-data; boundary=----KestravaFormBoundary"));
  body = kx_test_http_request_body(srv_, 1, &len);
  EXPECT_NE(std::string(body, len).find("name=\"k\"\r\n\r\nv\r\n"), std::string::npos);
  EXPECT_STREQ(kx_test_http_request_method(srv_, 2), "PATCH");

  // Headers given in the init replace a Request's, whose method and body
  // still go; an empty method is GET; a URL-like input gives its href.
  EXPECT_EQ(settle("fetch(new Request('/post', {method: 'post', body: 'q', headers: {'X-R': '1'}}),"
                   " {headers: {'X-I': '2'}}).then(r => r.status)"),
            "200");
  EXPECT_EQ(settle("fetch({href: '/text', url: '/json'}, {method: ''}).then(r => r.text())"), "hello");
  EXPECT_EQ(settle("fetch({url: '/json', href: 5}).then(r => r.json()).then(j => j.a)"), "1");
  ASSERT_EQ(kx_test_http_request_count(srv_), 6);
  EXPECT_STREQ(kx_test_http_request_method(srv_, 3), "POST");
  body = kx_test_http_request_body(srv_, 3, &len);
  EXPECT_EQ(std::string(body, len), "q");
  EXPECT_EQ(kx_test_http_request_header(srv_, 3, "X-R"), nullptr);
  EXPECT_STREQ(kx_test_http_request_header(srv_, 3, "X-I"), "2");
  EXPECT_STREQ(kx_test_http_request_method(srv_, 4), "GET");
  EXPECT_STREQ(kx_test_http_request_target(srv_, 5), "/json");
}

// fetch hands its referrerPolicy to the request routine; a header of the
// page's is only a header, whatever its name, and changes no policy.
TEST_F(WebApiNet, FetchCarriesItsReferrerPolicy) {
  std::string page = base() + "/page.html";
  const struct {
    const char *expr;
    std::string referer;  // "" for none
  } rows[] = {
      {"fetch('/text').then(r => r.status)", page},
      {"fetch('/text', {referrerPolicy: 'origin'}).then(r => r.status)", base() + "/"},
      {"fetch('/text', {referrerPolicy: 'no-referrer'}).then(r => r.status)", ""},
      {"fetch('/text', {headers: {'X-KX-Referrer-Policy': 'no-referrer'}}).then(r => r.status)", page},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.expr);
    int before = kx_test_http_request_count(srv_);
    EXPECT_EQ(settle(r.expr), "200");
    ASSERT_EQ(kx_test_http_request_count(srv_), before + 1);
    const char *referer = kx_test_http_request_header(srv_, before, "Referer");
    EXPECT_EQ(std::string(referer ? referer : ""), r.referer);
    EXPECT_STREQ(kx_test_http_request_header(srv_, before, "Sec-Fetch-Mode"), "cors");
  }
}

// Forbidden request headers are dropped from fetch and XMLHttpRequest in
// any letter case; the one allowed header goes out.
TEST_F(WebApiNet, ForbiddenHeadersAreDroppedInAnyCase) {
  static const char *const names[] = {
      "COOKIE",        "Cookie2",          "sec-fetch-mode", "SEC-CH-UA",      "Proxy-Authorization",
      "PROXY-X",       "host",             "Origin",         "REFERER",        "Content-Length",
      "Accept-Encoding", "TE"};
  std::string fetch_headers = "{'X-Allowed': 'yes'", xhr_calls;
  for (const char *n : names) {
    fetch_headers += std::string(", '") + n + "': 'no-referrer'";
    xhr_calls += std::string("x.setRequestHeader('") + n + "', 'no-referrer');";
  }
  fetch_headers += "}";
  const std::string fetch_expr = "fetch('/text', {headers: " + fetch_headers + "}).then(r => r.status)";
  const std::string xhr_expr = "new Promise(ok => { var x = new XMLHttpRequest();"
                               " x.onload = () => ok(x.status); x.open('GET', '/text');"
                               " x.setRequestHeader('X-Allowed', 'yes');" + xhr_calls +
                               " x.send(); })";
  for (const std::string &expr : {fetch_expr, xhr_expr}) {
    SCOPED_TRACE(expr);
    int before = kx_test_http_request_count(srv_);
    EXPECT_EQ(settle(expr.c_str()), "200");
    ASSERT_EQ(kx_test_http_request_count(srv_), before + 1);
    EXPECT_STREQ(kx_test_http_request_header(srv_, before, "X-Allowed"), "yes");
    EXPECT_EQ(kx_test_http_request_header(srv_, before, "Cookie"), nullptr);
    EXPECT_EQ(kx_test_http_request_header(srv_, before, "Proxy-Authorization"), nullptr);
    // The page's origin goes as the request layer sets it, never the page's value.
    EXPECT_STRNE(kx_test_http_request_header(srv_, before, "Referer"), "no-referrer");
    gchar *lower = g_ascii_strdown(kx_test_http_request_headers(srv_, before), -1);
    EXPECT_EQ(strstr(lower, "no-referrer"), nullptr) << lower;
    g_free(lower);
  }
}

TEST_F(WebApiNet, AbortDuringTransferRejectsWithTheReason) {
  EXPECT_EQ(settle("var c = new AbortController(); var p = fetch('/held', {signal: c.signal});"
                   "c.abort('stop'); p"),
            "rejected: stop");
  // The late completion changes nothing and touches nothing.
  kx_test_http_release(srv_, -1);
  page_->eval("var late = 0; p.then(() => late++, () => late++);");
  EXPECT_TRUE(pump_until([&] { return in_flight(page_->js()) == 0; }));
  EXPECT_EQ(page_->eval("late"), "1");

  // Without a reason the rejection is an AbortError, which pages tell from
  // a failed transfer by its name; a timed-out signal gives a TimeoutError.
  const row rows[] = {
      {"var c2 = new AbortController(); var p2 = fetch('/held', {signal: c2.signal}); c2.abort();"
       " p2.catch(e => [e.name, e.message, String(e).startsWith('AbortError')].join())",
       "AbortError,The operation was aborted.,true"},
      {"fetch('/held', {signal: AbortSignal.timeout(30)}).catch(e => e.name + ': ' + e.message)",
       "TimeoutError: signal timed out"},
      {"fetch('/text', {signal: AbortSignal.abort()}).catch(e => e.name)", "AbortError"},
  };
  for (const row &r : rows) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;
}

TEST_F(WebApiNet, BlobUrlsRoundTrip) {
  // The URL constructor comes with another group of natives: a stand-in
  // receives the registry's statics here.
  kx_js *js = page_->js();
  page_->eval("var URL = function () {};");
  JSValue global = JS_GetGlobalObject(js->context);
  js_install_blob_urls(js->context, global);
  JS_FreeValue(js->context, global);

  page_->eval("var b1 = {type: 'text/x'}, b2 = {type: 'text/plain'};");
  give_blob_bytes("b1", "new Uint8Array([104, 105])");
  give_blob_bytes("b2", "[104, 105]");
  EXPECT_EQ(settle("var u = URL.createObjectURL(b1);"
                   "/^blob:kestrava\\/[0-9a-f]{16}$/.test(u) &&"
                   " fetch(u).then(r => r.text().then(t => [r.status, r.headers['content-type'], t]"
                   ".join()))"),
            "200,text/x,hi");
  EXPECT_EQ(settle("URL.revokeObjectURL(u); fetch(u)"), "rejected: blob URL not found");
  EXPECT_EQ(settle("new Promise(ok => { var f = new FileReader();"
                   " f.onload = () => ok(f.readyState + ' ' + f.result);"
                   " f.readAsDataURL(b2); })"),
            "2 data:text/plain;base64,aGk=");

  // Reads set `result` at once and report only through onload, later.
  page_->eval("var b3 = {type: ''};");
  give_blob_bytes("b3", "new Uint8Array([0xc3, 0xa9, 0])");
  const row reads[] = {
      {"new Promise(ok => { var f = new FileReader(), ev = [];"
       " f.addEventListener('load', () => ev.push('listener'));"
       " f.onload = e => ok([f.readyState, e.type, e.target === f, f.result === '\u00e9\\u0000',"
       "   ev.length].join());"
       " f.readAsText(b3, 'latin1'); ev.push(f.readyState); })",
       "2,load,true,true,1"},
      {"new Promise(ok => { var f = new FileReader();"
       " f.onload = () => ok(f.result.length + ' ' + f.result.charCodeAt(0));"
       " f.readAsBinaryString(b3); })",
       "3 195"},
      {"new Promise(ok => { var f = new FileReader();"
       " f.onload = () => ok(Array.from(new Uint8Array(f.result)).join());"
       " f.readAsArrayBuffer(b3); })",
       "195,169,0"},
      {"new Promise(ok => { var f = new FileReader(); f.onload = () => ok(f.result);"
       " f.readAsDataURL(b3); })",
       "data:application/octet-stream;base64,w6kA"},
      {"new Promise(ok => { var f = new FileReader(); f.onload = () => ok(f.result);"
       " f.readAsDataURL('hi'); })",
       "data:undefined;base64,aGk="},
  };
  for (const row &r : reads) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;
  const row sync_rows[] = {
      {"Object.keys(new FileReader()).join()",
       "result,error,readyState,onload,onerror,onloadend,onprogress,onabort,onloadstart,"
       "readAsText,readAsDataURL,readAsArrayBuffer,readAsBinaryString,abort,"
       "addEventListener,removeEventListener,dispatchEvent"},
      {"var f0 = new FileReader(); [f0.readAsText.length, f0.readAsDataURL.length,"
       " f0.readAsText(), f0.readyState].join()",
       "2,1,,0"},
      // Every URL is new, also for values that are not objects.
      {"var seen = new Set(); for (var i = 0; i < 2000; i++) seen.add(URL.createObjectURL(b1));"
       " seen.add(URL.createObjectURL(5)); seen.size", "2001"},
      {"/^blob:kestrava\\/[0-9a-f]{16}$/.test(URL.createObjectURL())", "true"},
  };
  for (const row &r : sync_rows) EXPECT_EQ(page_->eval(r.expr), r.expected) << r.expr;
}

TEST_F(WebApiNet, XhrLoadAndErrorEvents) {
  const row rows[] = {
      {"new Promise(ok => { var x = new XMLHttpRequest(), ev = [];"
       " x.onreadystatechange = () => ev.push('rs' + x.readyState);"
       " x.addEventListener('load', () => ev.push(['load', x.status, x.responseText,"
       "   x.getResponseHeader('CONTENT-TYPE')].join(' ')));"
       " x.onloadend = () => { ev.push('end'); ok(ev.join('|')); };"
       " x.open('GET', '/text'); ev.push('open' + x.readyState); x.send(); })",
       "open1|rs4|load 200 hello text/plain|end"},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.responseType = 'json';"
       " x.onload = () => ok(x.response.b[1]); x.open('get', '/json'); x.send(); })",
       "y"},
      {"new Promise(ok => { var x = new XMLHttpRequest();"
       " x.onerror = () => ok('error ' + x.status + ' ' + x.readyState);"
       " x.open('GET', 'http://127.0.0.1:1/'); x.send(); })",
       "error 0 4"},
      {"new Promise(ok => { var x = new XMLHttpRequest(), ev = [];"
       " ['readystatechange', 'abort', 'loadend', 'load'].forEach(t =>"
       "   x.addEventListener(t, () => ev.push(t)));"
       " x.open('GET', '/text'); x.send(); x.abort(); ok(ev.join()); })",
       "readystatechange,abort,loadend"},
  };
  for (const row &r : rows) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;

  // Listeners added by a handler wait for the next event of their type;
  // one removed by an earlier listener is not called.
  EXPECT_EQ(settle("new Promise(ok => { var x = new XMLHttpRequest(), ev = [];"
                   " function late() { ev.push('late'); } function gone() { ev.push('gone'); }"
                   " x.onload = () => { ev.push('onload'); x.addEventListener('load', late); };"
                   " x.addEventListener('load', () => { ev.push('first'); x.removeEventListener('load', gone); });"
                   " x.addEventListener('load', gone);"
                   " x.onloadend = () => { x.dispatchEvent({type: 'load'}); ok(ev.join()); };"
                   " x.open('GET', '/text'); x.send(); })"),
            "onload,first,onload,first,late");

  EXPECT_EQ(settle("new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.status);"
                   " x.open('post', '/post'); x.setRequestHeader('X-K', 'v');"
                   " x.setRequestHeader('Host', 'evil'); x.send('a=1'); })"),
            "200");
  // The GET aborted above may still reach the server after any later request:
  // each check looks for the latest request with its own target and method.
  auto latest = [&](const char *target, const char *method) {
    int i = kx_test_http_request_count(srv_) - 1;
    while (i > 0 && (g_strcmp0(kx_test_http_request_target(srv_, i), target) != 0 ||
                     g_strcmp0(kx_test_http_request_method(srv_, i), method) != 0))
      i--;
    return i;
  };
  int last = latest("/post", "POST");
  EXPECT_STREQ(kx_test_http_request_method(srv_, last), "POST");
  EXPECT_STREQ(kx_test_http_request_header(srv_, last, "X-K"), "v");
  EXPECT_STREQ(kx_test_http_request_header(srv_, last, "X-Requested-With"), "XMLHttpRequest");
  EXPECT_STREQ(kx_test_http_request_header(srv_, last, "Content-Type"),
               "application/x-www-form-urlencoded");

  // responseType "document" parses the body; a body goes with every method
  // but GET and HEAD; an object never opened asks for the text "undefined".
  EXPECT_EQ(settle("new Promise(ok => { var x = new XMLHttpRequest(); x.responseType = 'document';"
                   " x.onload = () => ok(x.response && x.response.body.textContent);"
                   " x.open('GET', '/text'); x.send(); })"),
            "hello");
  EXPECT_EQ(settle("new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.status);"
                   " x.open('PUT', '/post'); x.send('a=1'); })"),
            "200");
  last = latest("/post", "PUT");
  EXPECT_STREQ(kx_test_http_request_method(srv_, last), "PUT");
  size_t len = 0;
  const char *sent = kx_test_http_request_body(srv_, last, &len);
  EXPECT_EQ(std::string(sent ? sent : "", len), "a=1");
  EXPECT_STREQ(kx_test_http_request_header(srv_, last, "Content-Type"),
               "application/x-www-form-urlencoded");
  EXPECT_EQ(settle("new Promise(ok => { var x = new XMLHttpRequest();"
                   " x.onloadend = () => ok(x.status + ' ' + x.statusText); x.send(); })"),
            "404 Not Found");
  last = latest("/undefined", "undefined");
  EXPECT_STREQ(kx_test_http_request_method(srv_, last), "undefined");
  EXPECT_STREQ(kx_test_http_request_target(srv_, last), "/undefined");
}

TEST_F(WebApiNet, WebSocketEchoOpenMessageClose) {
  kx_test_ws *ws = kx_test_ws_start();
  ASSERT_NE(ws, nullptr);
  std::string url = kx_test_ws_url(ws, "/echo");
  page_->eval(("var WSURL = '" + url + "';").c_str());
  // The script holds the main thread long enough for the handshake to end
  // on the connection's own thread: until the open event the socket is
  // still CONNECTING to the page, and send refuses.
  EXPECT_EQ(settle("new Promise(ok => { var s = new WebSocket(WSURL), ev = [];"
                   " ev.push(s.readyState + s.url.slice(0, 5));"
                   " for (var t = Date.now(); Date.now() - t < 300;) {}"
                   " try { s.send('early'); } catch (e) { ev.push(e.message); }"
                   " s.onopen = () => { ev.push('open' + s.readyState); s.binaryType = 'arraybuffer';"
                   "   s.send('hi'); s.send(new Uint8Array([1, 2, 3])); };"
                   " s.onmessage = e => { ev.push(typeof e.data === 'string' ? e.data"
                   "   : 'bytes' + e.data.byteLength);"
                   "   if (typeof e.data !== 'string') s.close(4000, 'bye'); };"
                   " s.addEventListener('close', e => { ev.push(['close', e.code, e.wasClean,"
                   "   s.readyState].join(' ')); ok(ev.join('|')); }); })"),
            "0ws://|WebSocket.send: still in CONNECTING state|open1|hi|bytes3|close 4000 true 3");
  int code = 0;
  std::string reason;
  EXPECT_TRUE(pump_until([&] { return kx_test_ws_client_close(ws, &code, &reason) == 1; }));
  EXPECT_EQ(code, 4000);
  EXPECT_EQ(reason, "bye");

  const row throws[] = {
      {"try { new WebSocket('http://x/'); } catch (e) { e.message }",
       "WebSocket URL must use ws: or wss:"},
      {"try { new WebSocket(WSURL, ['chat', 'bad proto']); } catch (e) { e.message }",
       "WebSocket subprotocol must be a token (RFC 6455)"},
      {"try { new WebSocket(); } catch (e) { e.message }", "WebSocket requires a URL"},
      {"WebSocket.CLOSING + WebSocket.prototype.CLOSED", "5"},
  };
  for (const row &r : throws) EXPECT_EQ(page_->eval(r.expr), r.expected) << r.expr;
  // A socket the page forgets still runs until it closes, and the context
  // may be freed while it is open.
  page_->eval("new WebSocket(WSURL);");
  EXPECT_TRUE(pump_until([&] { return kx_test_ws_connection_count(ws) >= 2; }));
  delete page_;
  page_ = nullptr;
  kx_test_ws_stop(ws);
}

// close() called while the page still sees CONNECTING, after the handshake
// has ended on the connection's own thread: the page never sees the socket
// open, only CLOSING and then the close event.
TEST_F(WebApiNet, WebSocketClosedBeforeItsOpenEventNeverOpens) {
  kx_test_ws *ws = kx_test_ws_start();
  ASSERT_NE(ws, nullptr);
  page_->eval(("var WSURL = '" + kx_test_ws_url(ws, "/echo") + "';").c_str());
  EXPECT_EQ(settle("new Promise(ok => { var s = new WebSocket(WSURL), ev = [];"
                   " s.onopen = () => ev.push('open ' + s.readyState);"
                   " for (var t = Date.now(); Date.now() - t < 300;) {}"
                   " s.close(); ev.push(s.readyState);"
                   " s.onclose = () => { ev.push('close ' + s.readyState); ok(ev.join('|')); }; })"),
            "2|close 3");
  delete page_;
  page_ = nullptr;
  kx_test_ws_stop(ws);
}

// A server of another origin (127.0.0.2) whose 101 lacks "Upgrade:
// websocket", names a subprotocol the page did not ask for or an extension
// never offered does not get to talk to the page: it sees an error and a
// close with 1006, never an open or the message the server sends at once.
TEST_F(WebApiNet, WebSocketOpeningsNotAgreedFailBeforeAnyMessage) {
  kx_test_ws *ws = kx_test_ws_start_on("127.0.0.2");
  ASSERT_NE(ws, nullptr);
  for (const char *path : {"/noupgrade", "/otherprotocol", "/extension"}) {
    std::string expr = "new Promise(ok => { var s = new WebSocket('" + kx_test_ws_url(ws, path) +
                       "', ['chat']), ev = [];"
                       " s.onopen = () => ev.push('open');"
                       " s.onmessage = e => ev.push('message ' + e.data);"
                       " s.onerror = () => ev.push('error');"
                       " s.onclose = e => { ev.push(['close', e.code, e.wasClean].join(' '));"
                       "   ok(ev.join('|')); }; })";
    EXPECT_EQ(settle(expr.c_str()), "error|close 1006 false") << path;
  }
  kx_test_ws_stop(ws);
}

// Socket events that arrive while a script pumps the main loop wait for it
// and then run in arrival order; a context freed with events still waiting
// drops them with the socket.
TEST_F(WebApiNet, WebSocketEventsWaitInOrder) {
  kx_test_ws *ws = kx_test_ws_start();
  ASSERT_NE(ws, nullptr);
  page_->eval(("var WSURL = '" + kx_test_ws_url(ws, "/echo") + "';").c_str());
  page_->eval("var got = [], busy = false, s = new WebSocket(WSURL);"
              "s.binaryType = 'arraybuffer';"
              "s.onmessage = e => got.push((busy ? 'inside ' : '') +"
              "  (typeof e.data === 'string' ? e.data : 'bin' + new Uint8Array(e.data).join('.')));");
  ASSERT_TRUE(pump_until([&] { return page_->eval("s.readyState") == "1"; }));
  page_->eval("busy = true; s.send('a'); s.send(new Uint8Array([7, 8])); s.send('c');"
              "var t0 = Date.now(); while (Date.now() - t0 < 600) {}"
              "busy = false;");
  EXPECT_TRUE(pump_until([&] { return page_->eval("got.length") == "3"; }));
  EXPECT_EQ(page_->eval("got.join()"), "a,bin7.8,c");

  // Echoes that arrive while the context pumps wait; freeing the context
  // then drops them and no callback runs afterwards.
  page_->eval("s.send('late'); s.send('later');");
  page_->js()->in_pump = 1;
  gint64 until = g_get_monotonic_time() + 300 * 1000;
  pump_until([&] { return g_get_monotonic_time() > until; });
  page_->js()->in_pump = 0;
  delete page_;
  page_ = nullptr;
  until = g_get_monotonic_time() + 200 * 1000;
  pump_until([&] { return g_get_monotonic_time() > until; });
  kx_test_ws_stop(ws);
}

// Under "default-src 'self'" every request a script makes to another
// origin is refused by the same connect rule: fetch rejects, an
// XMLHttpRequest fails as a network error, sendBeacon returns false and a
// WebSocket fails with an error event and the close event 1006. Nothing
// reaches the other origin; the page's own origin is still reached.
TEST_F(WebApiNet, ConnectRuleCoversEveryScriptRequest) {
  kx_csp_policy *policy = kx_csp_parse("default-src 'self'");
  ASSERT_NE(policy, nullptr);
  kx_js_set_csp(page_->js(), policy);
  std::string other = "localhost:" + std::to_string(kx_test_http_port(srv_));
  page_->eval(("var OTHER = 'http://" + other + "', WSOTHER = 'ws://" + other + "/ws';").c_str());
  const row rows[] = {
      {"fetch(OTHER + '/text').then(r => 'loaded', e => 'rejected')", "rejected"},
      {"new Promise(ok => { var x = new XMLHttpRequest(), ev = [];"
       " ['readystatechange', 'load', 'error'].forEach(t =>"
       "   x.addEventListener(t, () => ev.push(t + x.readyState)));"
       " x.onloadend = () => { ev.push('end'); ok(ev.join() + ' ' + x.status); };"
       " x.open('GET', OTHER + '/text'); x.send(); ev.push('sent'); })",
       "sent,readystatechange4,error4,end 0"},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.responseText);"
       " x.open('GET', '/text'); x.send(); })",
       "hello"},
      {"[navigator.sendBeacon(OTHER + '/post', 'a'), navigator.sendBeacon('/post', 'b')].join()",
       "false,true"},
      {"new Promise(ok => { var s = new WebSocket(WSOTHER), ev = ['made' + s.readyState];"
       " s.onopen = () => ev.push('open');"
       " s.onerror = () => ev.push('error' + s.readyState);"
       " s.onclose = e => { ev.push(['close', e.code, e.wasClean, s.readyState].join(' '));"
       "   ok(ev.join('|')); }; })",
       "made0|error3|close 1006 false 3"},
  };
  for (const row &r : rows) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;
  // The beacon to the page's own origin went out; nothing went elsewhere.
  EXPECT_TRUE(pump_until([&] {
    int n = kx_test_http_request_count(srv_);
    return n >= 2 && strcmp(kx_test_http_request_target(srv_, n - 1), "/post") == 0;
  }));
  for (int i = 0; i < kx_test_http_request_count(srv_); i++) {
    const char *host = kx_test_http_request_header(srv_, i, "Host");
    EXPECT_NE(strncmp(host ? host : "", "localhost", 9), 0) << host;
  }
  kx_js_set_csp(page_->js(), nullptr);
  kx_csp_free(policy);
}

TEST_F(WebApiNet, FormDataEntriesAndForms) {
  const row rows[] = {
      {"var fd = new FormData(); fd.append('a', 1); fd.append(7, 'seven');"
       " [fd.get('a') === 1, fd.get('7'), fd.get('zz')].join()",
       "true,seven,"},
      {"fd.append('n', null); fd.has('n') + ' ' + fd.has('a')", "false true"},
      {"fd.append('a', 2); fd.append('b', 3); fd.append('a', 4); fd.set('a', 'x');"
       " [...fd].map(e => e.join('=')).join('&')",
       "a=x&7=seven&n=&b=3"},
      {"fd.delete('n'); Array.from(fd.keys()).join() + ' ' + fd.getAll('b').join()", "a,7,b 3"},
      {"var seen = []; fd.forEach((v, k) => seen.push(k + v)); seen.join()", "ax,7seven,b3"},
      {"var ff = new FormData(el('f')); [...ff].map(e => e.join('=')).join('&')",
       "a=1&b=on&t=x y"},
      {"FormData(el('f')) instanceof FormData", "false"},
      {"fd.set(Symbol(), 'no'); fd.set('only'); [...fd.keys()].join()", "a,7,b"},
  };
  for (const row &r : rows) EXPECT_EQ(page_->eval(r.expr), r.expected) << r.expr;
}

TEST_F(WebApiNet, AbortSignals) {
  const row rows[] = {
      // An abort without a reason gives an error named AbortError, whose
      // text still begins with that name.
      {"var s = AbortSignal.abort(); [s.aborted, s.reason.name, s.reason.message,"
       " s.reason instanceof DOMException].join()",
       "true,AbortError,The operation was aborted.,true"},
      {"try { s.throwIfAborted(); } catch (e) { String(e) }",
       "AbortError: The operation was aborted."},
      {"var c0 = new AbortController(); c0.abort(); c0.signal.reason.name", "AbortError"},
      {"AbortSignal.abort(undefined).reason.name + ' ' + AbortSignal.abort(null).reason",
       "AbortError null"},
      // A second abort does nothing: no event, the first reason kept.
      {"var c = new AbortController(), n = 0; c.signal.onabort = () => n++;"
       " c.abort('x'); c.abort('y'); c.abort(); n + c.signal.reason", "1x"},
      // The listeners are those registered when the event began: one added
      // by onabort is not called, one removed by an earlier listener is not
      // called either.
      {"var c3 = new AbortController(), seen = [], s3 = c3.signal;"
       " function added() { seen.push('added'); } function removed() { seen.push('removed'); }"
       " s3.onabort = () => { seen.push('on'); s3.addEventListener('abort', added); };"
       " s3.addEventListener('abort', () => { seen.push('first'); s3.removeEventListener('abort', removed); });"
       " s3.addEventListener('abort', removed); c3.abort(); seen.join()",
       "on,first"},
      {"var c2 = new AbortController(); c2.abort(undefined);"
       " try { c2.signal.throwIfAborted(); } catch (e) { e instanceof TypeError && e.message }",
       "signal is aborted"},
      {"var a = new AbortController(), any = AbortSignal.any([a.signal, AbortSignal.abort('r')]);"
       " any.aborted + any.reason", "truer"},
      {"var b = new AbortController(), any2 = AbortSignal.any([b.signal]); b.abort('late');"
       " any2.reason", "late"},
      {"AbortSignal.any(5).aborted + ' ' + AbortSignal.any({}).aborted", "false false"},
      {"var n0 = new AbortController(), any3 = AbortSignal.any([n0.signal]); n0.abort(null);"
       " [any3.reason.name, any3.reason.message].join()",
       "AbortError,signal aborted"},
      // A list claiming a negative or huge length ends at once.
      {"['-1', '-5', '2 ** 32 - 1', '1e9', 'Infinity'].map(n => { try {"
       " AbortSignal.any({length: eval(n)}); return 'no'; } catch (e) {"
       " return e instanceof TypeError && e.message; } }).join('|')",
       "AbortSignal.any: the list of signals has a negative length|"
       "AbortSignal.any: the list of signals has a negative length|"
       "AbortSignal.any: the list of signals is too long|"
       "AbortSignal.any: the list of signals is too long|"
       "AbortSignal.any: the list of signals is too long"},
      {"AbortSignal.any({length: 2, 0: AbortSignal.abort('z')}).reason", "z"},
      {"typeof AbortSignal + ' ' + AbortSignal.prototype.isPrototypeOf(c.signal)", "object false"},
      {"try { new AbortSignal(); 'no' } catch (e) { e instanceof TypeError }", "true"},
  };
  for (const row &r : rows) EXPECT_EQ(page_->eval(r.expr), r.expected) << r.expr;
  EXPECT_EQ(settle("new Promise(ok => { var t = AbortSignal.timeout(-5);"
                   " t.addEventListener('abort', () => ok([t.aborted, t.reason.name,"
                   "   t.reason.message].join())); })"),
            "true,TimeoutError,signal timed out");
}

TEST_F(WebApiNet, NodeConstructorsMakeDetachedNodes) {
  kx_js *js = page_->js();
  struct node_row {
    const char *expr, *name, *attr, *value;
  };
  const node_row rows[] = {
      {"new Image(3, 4)", "img", "width", "3"},
      {"new Image(3, 4)", "img", "height", "4"},
      {"new Image(0, -2)", "img", "width", nullptr},
      {"Audio('a.ogg')", "audio", "src", "a.ogg"},
      {"new Option('T', 'v', true)", "option", "value", "v"},
      {"new Option('T', 'v', true)", "option", "selected", ""},
      {"new Option('T')", "option", "selected", nullptr},
  };
  for (const node_row &r : rows) {
    JSValue v = JS_Eval(js->context, r.expr, strlen(r.expr), "<test>", JS_EVAL_TYPE_GLOBAL);
    kx_node *node = kx_element_node(v);
    ASSERT_NE(node, nullptr) << r.expr;
    EXPECT_STREQ(node->name, r.name) << r.expr;
    EXPECT_EQ(node->parent, nullptr);
    EXPECT_EQ(kx_js_detached_has(js, node), 1) << r.expr;
    const char *attr = kx_element_get_attr(node, r.attr);
    if (r.value)
      EXPECT_STREQ(attr, r.value) << r.expr;
    else
      EXPECT_EQ(attr, nullptr) << r.expr;
    JS_FreeValue(js->context, v);
  }
  JSValue frag = JS_Eval(js->context, "new DocumentFragment()", 22, "<test>", JS_EVAL_TYPE_GLOBAL);
  kx_node *node = kx_element_node(frag);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, KX_NODE_DOCUMENT);
  EXPECT_TRUE(node->flags & KX_NODE_FRAGMENT);
  JS_FreeValue(js->context, frag);

  // Unreached detached nodes go with the next collection.
  EXPECT_GE(kx_js_collect_detached(js), 1);
}

// A completion that arrives while a long script runs (and the context
// pumps the main loop from its interrupt handler) is delivered after the
// script returns, never inside it and never lost.
TEST_F(WebApiNet, DeliveriesWaitForTheRunningScript) {
  kx_test_ws *ws = kx_test_ws_start();
  ASSERT_NE(ws, nullptr);
  page_->eval(("var WSURL = '" + kx_test_ws_url(ws, "/echo") + "';").c_str());
  page_->eval("var got = [], busy = false, s = new WebSocket(WSURL);");
  ASSERT_TRUE(pump_until([&] { return page_->eval("s.readyState") == "1"; }));
  page_->eval("busy = true;"
              "fetch('/text').then(() => got.push(busy ? 'fetch inside' : 'fetch'));"
              "var x = new XMLHttpRequest(); x.onload = () => got.push(busy ? 'xhr inside' : 'xhr');"
              "x.open('GET', '/text'); x.send();"
              "s.onmessage = () => got.push(busy ? 'ws inside' : 'ws'); s.send('m');"
              "var fr = new FileReader(); fr.onload = () => got.push(busy ? 'read inside' : 'read');"
              "fr.readAsText('x');"
              "AbortSignal.timeout(0).onabort = () => got.push(busy ? 'timeout inside' : 'timeout');"
              "var t0 = Date.now(); while (Date.now() - t0 < 600) {}"
              "busy = false;");
  EXPECT_TRUE(pump_until([&] { return page_->eval("got.length") == "5"; }));
  EXPECT_EQ(page_->eval("got.sort().join()"), "fetch,read,timeout,ws,xhr");
  delete page_;
  page_ = nullptr;
  kx_test_ws_stop(ws);
}

TEST_F(WebApiNet, ContextFreedWhileRequestsAreInFlight) {
  page_->eval("fetch('/held').then(() => {}); var x = new XMLHttpRequest();"
              " x.open('GET', '/held'); x.send();"
              " fetch('/held', {signal: new AbortController().signal});");
  ASSERT_TRUE(kx_test_http_wait_held(srv_, 3, 20000));
  delete page_;
  page_ = nullptr;
  kx_test_http_release(srv_, -1);
  // Every completion runs against the detached records only.
  EXPECT_TRUE(pump_until([&] {
    int64_t answered = 0;
    for (int i = 0; i < 3; i++) {
      int64_t out = 0;
      kx_test_http_request_times(srv_, i, nullptr, &out);
      if (!out) return false;
      answered++;
    }
    return answered == 3 && kx_net_origin_slots_in_use(base().c_str()) == 0;
  }));
  // The completions themselves cannot be seen from here: let the main loop
  // run a while so that they do run against the detached records.
  gint64 until = g_get_monotonic_time() + 300 * 1000;
  pump_until([&] { return g_get_monotonic_time() > until; });
}

// Request bodies go with every method that has one, and a page's own
// Content-Type is the one sent; bodies given as bytes stay bytes.
TEST_F(WebApiNet, BodiesGoWithEveryMethodAsTheyWereGiven) {
  const struct {
    const char *expr, *method, *body, *type;  // type "" for none
  } rows[] = {
      {"fetch('/post', {method: 'PUT', body: 'p=1'})", "PUT", "p=1", "text/plain;charset=UTF-8"},
      {"fetch('/post', {method: 'PATCH', body: '{}', headers: {'Content-Type': 'application/json'}})",
       "PATCH", "{}", "application/json"},
      {"fetch('/post', {method: 'DELETE', body: new Uint8Array([0, 255, 10])})", "DELETE",
       "\0\xff\n", "text/plain;charset=UTF-8"},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.status);"
       " x.open('DELETE', '/post'); x.send('d'); })",
       "DELETE", "d", "application/x-www-form-urlencoded"},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.status);"
       " x.open('POST', '/post'); x.setRequestHeader('Content-Type', 'application/json');"
       " x.send('{\"a\":1}'); })",
       "POST", "{\"a\":1}", "application/json"},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.status);"
       " x.open('PUT', '/post'); x.setRequestHeader('content-type', 'text/csv'); x.send('a,b'); })",
       "PUT", "a,b", "text/csv"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.expr);
    int before = kx_test_http_request_count(srv_);
    settle(r.expr);
    ASSERT_EQ(kx_test_http_request_count(srv_), before + 1);
    EXPECT_STREQ(kx_test_http_request_method(srv_, before), r.method);
    size_t len = 0;
    const char *body = kx_test_http_request_body(srv_, before, &len);
    size_t want = strcmp(r.method, "DELETE") == 0 && r.body[0] == 0 ? 3 : strlen(r.body);
    EXPECT_EQ(std::string(body ? body : "", len), std::string(r.body, want));
    // Exactly one Content-Type.
    gchar *lower = g_ascii_strdown(kx_test_http_request_headers(srv_, before), -1);
    int types = 0;
    for (const char *p = strstr(lower, "content-type:"); p; p = strstr(p + 1, "content-type:")) types++;
    g_free(lower);
    EXPECT_EQ(types, *r.type ? 1 : 0);
    const char *type = kx_test_http_request_header(srv_, before, "Content-Type");
    EXPECT_STREQ(type ? type : "", r.type);
  }
}

// Response and Request bodies given as buffers or views are read back as
// the same bytes, never as their text forms (Blobs: WebApiPages).
TEST_F(WebApiNet, BinaryBodiesStayBytes) {
  page_->eval("var bytes = p => p.then(b => Array.from(new Uint8Array(b)).join());");
  const row rows[] = {
      {"bytes(new Response(new Uint8Array([0, 255, 128]).buffer).arrayBuffer())", "0,255,128"},
      {"new Response(new Uint8Array([104, 105])).text()", "hi"},
      {"new Response(new ArrayBuffer(2)).text().then(t => t.length + ':' + t.charCodeAt(0))",
       "2:0"},
      {"new Response(new DataView(new Uint8Array([1, 2, 3]).buffer, 1)).bytes()"
       ".then(b => Array.from(b).join())",
       "2,3"},
      {"bytes(new Request('/x', {method: 'POST', body: new Uint8Array([7, 8])}).arrayBuffer())",
       "7,8"},
      {"bytes(new Request(new Request('/x', {method: 'PUT', body: new Uint8Array([9]).buffer}))"
       ".arrayBuffer())",
       "9"},
      {"var r = new Response(new Uint8Array([1, 2])); r.clone().arrayBuffer()"
       ".then(b => b.byteLength + ' ' + typeof r.body)",
       "2 string"},
  };
  for (const row &r : rows) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;
}

// A request opened synchronous is made while send() waits: the object is
// complete and its completion events have run when send returns; a request
// that fails throws a NetworkError instead of looking like an empty
// success.
TEST_F(WebApiNet, SynchronousXhrCompletesOrThrows) {
  const row rows[] = {
      {"var x = new XMLHttpRequest(), ev = [];"
       " ['readystatechange', 'load', 'loadend'].forEach(t => x.addEventListener(t, () => ev.push(t)));"
       " x.open('GET', '/text', false); x.send(); ev.push('sent');"
       " [x.readyState, x.status, x.responseText, x.getResponseHeader('content-type'), ev].join()",
       "4,200,hello,text/plain,readystatechange,load,loadend,sent"},
      {"var y = new XMLHttpRequest(); y.open('POST', '/post', false); y.send('s=1');"
       " y.status + ' ' + y.responseText",
       "200 posted"},
      {"var z = new XMLHttpRequest(), zev = []; z.onerror = () => zev.push('error');"
       " z.open('GET', 'http://127.0.0.1:1/', false);"
       " try { z.send(); 'no' } catch (e) { [e.name, e instanceof DOMException, z.status,"
       "   z.readyState, zev.length].join() }",
       "NetworkError,true,0,4,0"},
      {"var w = new XMLHttpRequest(); w.open('GET', '/json', undefined); w.send(); w.status", "200"},
  };
  for (const row &r : rows) EXPECT_EQ(page_->eval(r.expr), r.expected) << r.expr;
  size_t len = 0;
  int n = kx_test_http_request_count(srv_);
  ASSERT_GE(n, 2);
  const char *body = kx_test_http_request_body(srv_, 1, &len);
  EXPECT_EQ(std::string(body ? body : "", len), "s=1");
}

// A page on origin A (127.0.0.1) and a second origin B (127.0.0.2) whose
// requests are logged: what A's scripts may send to B and read from it.
class WebApiCrossOrigin : public WebApiNet {
 protected:
  void SetUp() override {
    WebApiNet::SetUp();
    kx_test_http_opts opts = {};
    opts.host = "127.0.0.2";
    b_ = kx_test_http_start(&opts);
    ASSERT_NE(b_, nullptr);
    b_base_ = kx_test_http_base_url(b_);
    static const char *const text[] = {"Content-Type: text/plain", "X-Secret: s", NULL};
    kx_test_http_reply plain = {};
    plain.body = "b-secret";
    plain.headers = text;
    kx_test_http_route(b_, "/refuse", &plain);
    kx_test_http_route(b_, "/secret", &plain);
    acao_ = "Access-Control-Allow-Origin: " + base();
    const char *allow[] = {"Content-Type: text/plain", acao_.c_str(),
                           "Access-Control-Allow-Methods: PUT, DELETE",
                           "Access-Control-Allow-Headers: X-Token", NULL};
    kx_test_http_reply open = {};
    open.body = "b-open";
    open.headers = allow;
    kx_test_http_route(b_, "/allow", &open);
    std::string secret = b_base_ + "/secret?token=t0ps3cret";
    kx_test_http_reply redirect = {};
    redirect.location = secret.c_str();
    kx_test_http_route(b_, "/redirect", &redirect);
    page_->eval(("var B = '" + b_base_ + "';").c_str());
  }
  void TearDown() override {
    WebApiNet::TearDown();
    kx_test_http_stop(b_);
  }
  // Requests B received with `method` from index `from` on.
  int b_seen(const char *method, int from) {
    int n = 0;
    for (int i = from; i < kx_test_http_request_count(b_); i++)
      n += strcmp(kx_test_http_request_method(b_, i), method) == 0;
    return n;
  }
  kx_test_http *b_ = nullptr;
  std::string b_base_, acao_;
};

// A request a form could not make reaches B only when B answered the
// preflight with its consent: refused, B logs the OPTIONS and never the
// request, fetch rejects and XMLHttpRequest fails as a network error.
TEST_F(WebApiCrossOrigin, PreflightGuardsRequestsAFormCouldNotMake) {
  const char *kXhr = "new Promise(ok => { var x = new XMLHttpRequest(), ev = [];"
                     " ['load', 'error'].forEach(t => x.addEventListener(t, () => ev.push(t)));"
                     " x.onloadend = () => ok(ev.join() + ' ' + x.status + ' ' + x.responseText);"
                     " x.open(%s); %s x.send(%s); })";
  auto xhr = [&](const char *open, const char *setup, const char *body) {
    char *text = g_strdup_printf(kXhr, open, setup, body);
    std::string out = text;
    g_free(text);
    return out;
  };
  const struct {
    std::string expr;
    const char *method;  // of the request itself
    const char *result;
    int preflights, sent;
  } rows[] = {
      {"fetch(B + '/refuse', {method: 'PUT', body: 'x'}).catch(e => e instanceof TypeError"
       " && e.message.startsWith('CORS preflight refused'))",
       "PUT", "true", 1, 0},
      {"fetch(B + '/refuse', {method: 'DELETE'}).catch(e => e instanceof TypeError)", "DELETE",
       "true", 1, 0},
      {"fetch(B + '/refuse', {method: 'POST', body: '{}',"
       " headers: {'Content-Type': 'application/json'}}).catch(e => e instanceof TypeError)",
       "POST", "true", 1, 0},
      {"fetch(B + '/refuse', {headers: {'X-Token': 't'}}).catch(e => e instanceof TypeError)", "GET",
       "true", 1, 0},
      {xhr("'PUT', B + '/refuse'", "", "'x'"), "PUT", "error 0 ", 1, 0},
      {xhr("'GET', B + '/refuse'", "x.setRequestHeader('X-Token', 't');", ""), "GET", "error 0 ", 1,
       0},
      {"fetch(B + '/allow', {method: 'PUT', body: 'x', headers: {'X-Token': 't'}})"
       ".then(r => r.status + ' ' + r.type)",
       "PUT", "200 cors", 1, 1},
      {xhr("'DELETE', B + '/allow'", "", ""), "DELETE", "load 200 b-open", 1, 1},
      // Requests a form could make go without a preflight (and fail when the
      // answer does not open to the page).
      {"fetch(B + '/refuse', {method: 'POST', body: 'a=1'}).then(r => r.type, e => e.name)", "POST",
       "TypeError", 0, 1},
      {"fetch(B + '/refuse').then(r => r.type, e => e.name)", "GET", "TypeError", 0, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.expr);
    int before = kx_test_http_request_count(b_);
    EXPECT_EQ(settle(r.expr.c_str()), r.result);
    EXPECT_EQ(b_seen("OPTIONS", before), r.preflights);
    EXPECT_EQ(b_seen(r.method, before), r.sent);
    if (r.preflights) {
      EXPECT_STREQ(kx_test_http_request_method(b_, before), "OPTIONS");
      EXPECT_STREQ(kx_test_http_request_header(b_, before, "Origin"), base().c_str());
      EXPECT_STREQ(kx_test_http_request_header(b_, before, "Access-Control-Request-Method"), r.method);
    }
    // The page's marker of its own requests never goes to another origin.
    for (int i = before; i < kx_test_http_request_count(b_); i++)
      EXPECT_EQ(kx_test_http_request_header(b_, i, "X-Requested-With"), nullptr);
  }
}

// fetch asks as the page's own document whatever its receiver: an object
// whose `location` names B lends it neither B's origin nor B's cookies
// (which B holds from a top-level visit) nor a same-origin reading of B's
// answer, and a request a form could not make still waits for B's
// consent. A receiver that is not the page's window does not even move
// the base of a relative URL.
TEST_F(WebApiCrossOrigin, FetchAsksAsItsOwnDocumentWhateverItsReceiver) {
  const char *set_cookie[] = {"Content-Type: text/plain", "Set-Cookie: bsid=b-only; Max-Age=3600; Path=/",
                              NULL};
  kx_test_http_reply visit = {};
  visit.body = "visited";
  visit.headers = set_cookie;
  kx_test_http_route(b_, "/visit", &visit);
  kx_response_free(kx_fetch_sync((b_base_ + "/visit").c_str(), NULL, NULL, 10,
                                 NULL, NULL));
  // B's cookie is there: a top-level load of B sends it.
  kx_response_free(kx_fetch_sync((b_base_ + "/secret").c_str(), NULL, NULL,
                                 10, NULL, NULL));
  int last = kx_test_http_request_count(b_) - 1;
  ASSERT_STREQ(kx_test_http_request_header(b_, last, "Cookie"), "bsid=b-only");

  const struct {
    const char *expr, *result;
    const char *method;  // of the request itself
    int preflights, sent;
  } rows[] = {
      {"fetch.call({location: {href: B + '/'}}, B + '/secret')"
       ".then(r => [r.type, r.status, r.body, r.url].join(), e => e.name)",
       "TypeError", "GET", 0, 1},
      {"fetch.call({location: B + '/'}, B + '/secret').then(r => r.type, e => e.name)", "TypeError",
       "GET", 0, 1},
      {"fetch.call({location: {href: B + '/'}}, B + '/secret', {method: 'PUT', body: 'x',"
       " headers: {'X-Token': 't'}}).catch(e => e instanceof TypeError"
       " && e.message.startsWith('CORS preflight refused'))",
       "true", "PUT", 1, 0},
      {"fetch.call({location: {href: B + '/'}}, B + '/secret', {method: 'POST', body: 'a=1'})"
       ".then(r => r.type, e => e.name)",
       "TypeError", "POST", 0, 1},
  };
  std::string a_origin = base();
  for (const auto &r : rows) {
    SCOPED_TRACE(r.expr);
    int before = kx_test_http_request_count(b_);
    EXPECT_EQ(settle(r.expr), r.result);
    EXPECT_EQ(b_seen("OPTIONS", before), r.preflights);
    EXPECT_EQ(b_seen(r.method, before), r.sent);
    for (int i = before; i < kx_test_http_request_count(b_); i++) {
      EXPECT_STREQ(kx_test_http_request_header(b_, i, "Origin"), a_origin.c_str()) << i;
      EXPECT_EQ(kx_test_http_request_header(b_, i, "Cookie"), nullptr) << i;
      EXPECT_STREQ(kx_test_http_request_header(b_, i, "Sec-Fetch-Site"), "cross-site") << i;
    }
  }
  // A relative URL: the page's window resolves it against its own
  // location, any other receiver against the document.
  int before = kx_test_http_request_count(b_);
  EXPECT_EQ(settle("fetch.call({location: {href: B + '/'}}, 'text').then(r => r.status + ' ' + r.url)"),
            "200 " + a_origin + "/text");
  EXPECT_EQ(settle("window.fetch('json').then(r => r.status + ' ' + r.url)"),
            "200 " + a_origin + "/json");
  EXPECT_EQ(kx_test_http_request_count(b_), before);
}

// B's CORS answers are read as written: with credentials "include" a "*"
// opens nothing (origin, methods or headers), method names are matched in
// their own letter case, a redirect may not hand B a user name and
// password, and the preflight says where it comes from.
TEST_F(WebApiCrossOrigin, CorsAnswersAreReadStrictly) {
  std::string a_origin = base();
  std::string own = "Access-Control-Allow-Origin: " + a_origin;
  const struct {
    const char *path;
    std::vector<const char *> headers;
  } routes[] = {
      {"/star", {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: *",
                 "Access-Control-Allow-Headers: *"}},
      {"/star-origin", {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: PUT",
                        "Access-Control-Allow-Headers: X-Token"}},
      {"/star-methods", {own.c_str(), "Access-Control-Allow-Methods: *"}},
      {"/star-headers", {own.c_str(), "Access-Control-Allow-Headers: *"}},
      {"/lower", {own.c_str(), "Access-Control-Allow-Methods: put, patch"}},
  };
  for (const auto &r : routes) {
    std::vector<const char *> lines = r.headers;
    lines.push_back("Content-Type: text/plain");
    lines.push_back(NULL);
    kx_test_http_reply reply = {};
    reply.body = "b-open";
    reply.headers = lines.data();
    kx_test_http_route(b_, r.path, &reply);
  }
  std::string with_creds = "http://user:pass@" + b_base_.substr(strlen("http://")) + "/allow";
  kx_test_http_reply to_creds = {};
  to_creds.status = 307;
  to_creds.location = with_creds.c_str();
  kx_test_http_route(srv_, "/to-b-creds", &to_creds);
  kx_test_http_route(b_, "/to-b-creds", &to_creds);
  page_->eval(("var C = '" + with_creds + "';").c_str());

  const struct {
    const char *expr, *result;
    const char *method;  // of the request itself
    int preflights, sent;
  } rows[] = {
      // Without credentials the wildcards stand.
      {"fetch(B + '/star').then(r => r.type + ' ' + r.body)", "cors b-open", "GET", 0, 1},
      {"fetch(B + '/star', {method: 'PUT', body: 'x', headers: {'X-Token': 't'}})"
       ".then(r => r.type)",
       "cors", "PUT", 1, 1},
      // With them, "*" is no wildcard.
      {"fetch(B + '/star', {credentials: 'include'}).then(r => r.type + ' ' + r.body, e => e.name)",
       "TypeError", "GET", 0, 1},
      {"fetch(B + '/star-origin', {method: 'PUT', body: 'x', credentials: 'include'})"
       ".catch(e => e.message.includes('origin'))",
       "true", "PUT", 1, 0},
      {"fetch(B + '/star-methods', {method: 'PUT', body: 'x', credentials: 'include'})"
       ".catch(e => e.message.includes('method PUT'))",
       "true", "PUT", 1, 0},
      {"fetch(B + '/star-headers', {headers: {'X-Token': 't'}, credentials: 'include'})"
       ".catch(e => e.message.includes('header x-token'))",
       "true", "GET", 1, 0},
      {"fetch(B + '/star-methods', {method: 'PUT', body: 'x'}).then(r => r.type)", "cors", "PUT",
       1, 1},
      // "put" is not "PUT".
      {"fetch(B + '/lower', {method: 'PUT', body: 'x'}).catch(e => e.message.includes('method PUT'))",
       "true", "PUT", 1, 0},
      // A user name and password for B, by redirect or asked for at once:
      // a network error before anything reaches B.
      {"fetch('/to-b-creds').then(r => 'loaded ' + r.type, e => e instanceof TypeError)", "true",
       "GET", 0, 0},
      {"fetch(B + '/to-b-creds').then(r => 'loaded ' + r.type, e => e instanceof TypeError)",
       "true", "GET", 0, 1},
      {"fetch(C).then(r => 'loaded ' + r.type, e => e instanceof TypeError)", "true", "GET", 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.expr);
    int before = kx_test_http_request_count(b_);
    EXPECT_EQ(settle(r.expr), r.result);
    EXPECT_EQ(b_seen("OPTIONS", before), r.preflights);
    EXPECT_EQ(b_seen(r.method, before), r.sent);
    for (int i = before; i < kx_test_http_request_count(b_); i++) {
      EXPECT_EQ(kx_test_http_request_header(b_, i, "Authorization"), nullptr) << i;
      // The preflight is B's request from another site, as the request is.
      EXPECT_STREQ(kx_test_http_request_header(b_, i, "Sec-Fetch-Site"), "cross-site") << i;
    }
  }
}

// The arguments of Request, fetch and XMLHttpRequest that the Fetch rules
// refuse, and the answers each mode gives: a refused one throws (or
// rejects) a TypeError and sends nothing; a same-origin request never
// leaves the page's origin; a no-cors answer of another origin is opaque
// whatever it allows; an answer CORS opens is typed "cors"; one it does
// not open fails fetch with a TypeError and XMLHttpRequest with `error`.
TEST_F(WebApiCrossOrigin, RequestArgumentsFollowTheFetchRules) {
  std::string own = "Access-Control-Allow-Origin: " + base();
  const char *module_headers[] = {"Content-Type: text/javascript", own.c_str(), NULL};
  kx_test_http_reply module = {};
  module.body = "export const v = 'b-module';";
  module.headers = module_headers;
  kx_test_http_route(b_, "/module.js", &module);
  kx_test_http_reply to_b = {};
  std::string allow = b_base_ + "/allow";
  to_b.location = allow.c_str();
  kx_test_http_route(srv_, "/to-b", &to_b);
  const char *kCatch = ".then(r => 'loaded ' + r.type, e => e.name)";
  const struct {
    std::string expr;
    const char *result;
    int options, sent;  // OPTIONS and other requests that reached B
  } rows[] = {
      // Request: mode and credentials are checked, and kept.
      {"(() => { try { new Request(B, {mode: 'navigate'}); return 'made'; }"
       " catch (e) { return e.name; } })()", "TypeError", 0, 0},
      {"(() => { try { new Request(B, {credentials: 'bogus'}); return 'made'; }"
       " catch (e) { return e.name; } })()", "TypeError", 0, 0},
      {"(() => { try { new Request(B, {mode: 'bogus'}); return 'made'; }"
       " catch (e) { return e.name; } })()", "TypeError", 0, 0},
      {"(r => r.mode + ' ' + r.credentials)(new Request(B, {mode: 'no-cors', credentials: 'omit'}))",
       "no-cors omit", 0, 0},
      {"(r => r.mode + ' ' + r.credentials)(new Request(new Request(B, {mode: 'same-origin'})))",
       "same-origin same-origin", 0, 0},
      // fetch rejects what Request refuses, and sends nothing.
      {"fetch(B + '/allow', {mode: 'navigate'})" + std::string(kCatch), "TypeError", 0, 0},
      {"fetch(B + '/allow', {credentials: 'bogus'})" + std::string(kCatch), "TypeError", 0, 0},
      {"fetch(B + '/allow', {mode: 'no-cors', method: 'PUT', body: 'x'})" + std::string(kCatch),
       "TypeError", 0, 0},
      // A same-origin request never reaches another origin, also by a redirect.
      {"fetch(new Request(B + '/allow', {mode: 'same-origin'}))" + std::string(kCatch), "TypeError",
       0, 0},
      {"fetch(B + '/allow', {mode: 'same-origin'})" + std::string(kCatch), "TypeError", 0, 0},
      {"fetch('/to-b', {mode: 'same-origin'})" + std::string(kCatch), "TypeError", 0, 0},
      {"fetch('/text', {mode: 'same-origin'}).then(r => r.type + ' ' + r.body)", "basic hello", 0,
       0},
      // A no-cors answer of another origin is opaque though it allows the
      // page; a header a form could not send stays home, so nothing is
      // preflighted.
      {"fetch(B + '/allow', {mode: 'no-cors', headers: {'X-Token': 't'}})"
       ".then(r => [r.type, r.status, r.body, r.url].join())",
       "opaque,0,,", 0, 1},
      // Response types: the page's own answer is basic, another origin's
      // that CORS opens is cors.
      {"fetch('/text').then(r => r.type)", "basic", 0, 0},
      {"fetch(B + '/allow').then(r => r.type + ' ' + r.body)", "cors b-open", 0, 1},
      {"fetch('/to-b').then(r => r.type + ' ' + r.body)", "cors b-open", 0, 1},
      // An answer CORS does not open fails the fetch; XMLHttpRequest fires
      // error.
      {"fetch(B + '/refuse')" + std::string(kCatch), "TypeError", 0, 1},
      {"fetch(B + '/allow', {credentials: 'include'})" + std::string(kCatch), "TypeError", 0, 1},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok('load ' + x.status);"
       " x.onerror = () => ok('error ' + x.status); x.open('GET', B + '/refuse'); x.send(); })",
       "error 0", 0, 1},
      // withCredentials may change until the request is sent.
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.open('GET', B + '/allow');"
       " x.withCredentials = true; var was = x.withCredentials; x.withCredentials = false;"
       " x.send(); var out; try { x.withCredentials = true; out = 'changed'; }"
       " catch (e) { out = e.name; } x.onloadend = () => { var late;"
       " try { x.withCredentials = true; late = 'changed'; } catch (e) { late = e.name; }"
       " ok([was, out, late, x.withCredentials, x.status].join(' ')); }; })",
       "true InvalidStateError InvalidStateError false 200", 0, 1},
      // import() of another origin's module that CORS opens, from a
      // classic script.
      {"import(B + '/module.js').then(m => m.v, e => e.name + ' ' + e.message)", "b-module", 0, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.expr);
    int before = kx_test_http_request_count(b_);
    EXPECT_EQ(settle(r.expr.c_str()), r.result);
    EXPECT_EQ(b_seen("OPTIONS", before), r.options);
    EXPECT_EQ(kx_test_http_request_count(b_) - before - b_seen("OPTIONS", before), r.sent);
    for (int i = before; i < kx_test_http_request_count(b_); i++)
      EXPECT_EQ(kx_test_http_request_header(b_, i, "X-Token"), nullptr) << i;
  }
}

// A response B does not open to the page is opaque through and through: a
// redirect's target (and the token in it) never shows, nor its status,
// headers or body; an XMLHttpRequest of it fails as a network error
// instead of loading.
TEST_F(WebApiCrossOrigin, ClosedResponsesShowNothing) {
  const row rows[] = {
      {"fetch(B + '/redirect', {mode: 'no-cors'}).then(r => r.text().then(t => JSON.stringify("
       "[r.type, r.url, r.redirected, r.status, r.ok, r.statusText, t, Object.keys(r.headers),"
       " r.headers['content-type'], r.redirectCount])))",
       "[\"opaque\",\"\",false,0,false,\"\",\"\",[],null,0]"},
      {"new Promise(ok => { var x = new XMLHttpRequest(), ev = [];"
       " ['readystatechange', 'load', 'error', 'loadend'].forEach(t =>"
       "   x.addEventListener(t, () => ev.push(t)));"
       " x.onloadend = () => ok([ev.join(), x.status, x.readyState, JSON.stringify(x.responseText),"
       "   JSON.stringify(x.responseURL), JSON.stringify(x.getAllResponseHeaders())].join(' '));"
       " x.open('GET', B + '/redirect'); x.send(); })",
       "readystatechange,error 0 4 \"\" \"\" \"\""},
      // Opened to the page, the same answers are readable.
      {"fetch(B + '/allow').then(r => [r.type, r.url === B + '/allow', r.status].join())",
       "cors,true,200"},
      {"new Promise(ok => { var x = new XMLHttpRequest(); x.onload = () => ok(x.status + ' '"
       " + x.responseText); x.open('GET', B + '/allow'); x.send(); })",
       "200 b-open"},
  };
  for (const row &r : rows) EXPECT_EQ(settle(r.expr), r.expected) << r.expr;
  // A synchronous request of a closed answer throws.
  EXPECT_EQ(page_->eval("var s = new XMLHttpRequest(); s.open('GET', B + '/secret', false);"
                        " try { s.send(); 'sent' } catch (e) { e.name + ' ' + s.responseText.length }"),
            "NetworkError 0");
}

}  // namespace
