// The WebSocket client against a loopback WebSocket server started by the
// test: messages of every kind and size, pings, close codes, the message
// cap, invalid UTF-8 and handshakes that fail or never finish.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/net_home.h"
#include "tests/support/http_server.h"
#include "tests/support/ws_server.h"

namespace {

kx_test_net_home g_xdg("kx-net-ws");

// Everything the callbacks saw, in order.
struct Events {
  std::vector<std::string> log;  // "open", "text:...", "binary:N", "error:...", "close:..."
  std::vector<std::string> texts;
  std::vector<std::string> binaries;
  int closes = 0;
  int close_code = 0;
  std::string close_reason;
  int close_clean = -1;
};

void on_open(void *u) { ((Events *)u)->log.push_back("open"); }
void on_text(const char *b, size_t n, void *u) {
  Events *e = (Events *)u;
  EXPECT_EQ(b[n], '\0');
  e->texts.push_back(std::string(b, n));
  e->log.push_back("text:" + std::string(b, MIN(n, (size_t)40)));
}
void on_binary(const guint8 *b, size_t n, void *u) {
  Events *e = (Events *)u;
  e->binaries.push_back(std::string((const char *)b, n));
  e->log.push_back("binary:" + std::to_string(n));
}
void on_close(int code, const char *reason, int clean, void *u) {
  Events *e = (Events *)u;
  e->closes++;
  e->close_code = code;
  e->close_reason = reason;
  e->close_clean = clean;
  e->log.push_back("close:" + std::to_string(code));
}
void on_error(const char *text, void *u) { ((Events *)u)->log.push_back(std::string("error:") + text); }

const kx_ws_callbacks kCallbacks = {on_open, on_text, on_binary, on_close, on_error};

// Runs the default main context until `done` holds or 20 s pass.
template <typename F>
bool pump_until(F done) {
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(NULL, FALSE);
    g_usleep(1000);
  }
  return true;
}

class WebSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    ASSERT_TRUE(kx_ws_available());
    srv_ = kx_test_ws_start();
    ASSERT_NE(srv_, nullptr);
  }
  void TearDown() override {
    for (kx_ws *ws : sockets_) kx_ws_free(ws);
    // Workers end by themselves once let go; wait so none outlives the test.
    pump_until([] { return kx_ws_workers_running() == 0; });
    EXPECT_EQ(kx_ws_workers_running(), 0);
    kx_test_ws_stop(srv_);
    while (g_main_context_iteration(NULL, FALSE)) {
    }
    kx_ws_set_handshake_timeout_ms(0);
    kx_net_shutdown();
    kx_config_shutdown();
  }
  kx_ws *open_socket(const char *path, Events *ev, const char *const *protocols = NULL) {
    kx_ws *ws = kx_ws_new(kx_test_ws_url(srv_, path).c_str(), "https://page.test", protocols,
                          &kCallbacks, ev);
    sockets_.push_back(ws);
    return ws;
  }
  bool wait_open(kx_ws *ws, Events *ev) {
    return pump_until([&] { return !ev->log.empty(); }) && kx_ws_state_get(ws) == KX_WS_OPEN &&
           ev->log[0] == "open";
  }
  kx_test_ws *srv_ = NULL;
  std::vector<kx_ws *> sockets_;
};

TEST_F(WebSocket, TextAndBinaryMessagesRoundTrip) {
  Events ev;
  const char *protocols[] = {"chat", "superchat", NULL};
  kx_ws *ws = open_socket("/echo", &ev, protocols);
  ASSERT_EQ(kx_ws_state_get(ws), KX_WS_CONNECTING);
  // Queued while connecting: sent after the handshake, in order.
  ASSERT_EQ(kx_ws_send_text(ws, "first", 5), 1);
  ASSERT_TRUE(wait_open(ws, &ev));
  EXPECT_EQ(kx_test_ws_request_header(srv_, "Origin"), "https://page.test");
  EXPECT_EQ(kx_test_ws_request_header(srv_, "Sec-WebSocket-Protocol"), "chat, superchat");
  EXPECT_EQ(kx_test_ws_request_header(srv_, "User-Agent").rfind("Kestrava/" KX_PRODUCT_VERSION, 0), 0u);
  EXPECT_EQ(kx_test_ws_request_header(srv_, "Cookie"), "");

  const std::string text = "h\xc3\xa9llo \xe2\x82\xac";
  const std::string binary("\x00\x01\xff\x80zero\x00", 9);
  ASSERT_EQ(kx_ws_send_text(ws, text.data(), text.size()), 1);
  ASSERT_EQ(kx_ws_send_binary(ws, binary.data(), binary.size()), 1);
  ASSERT_EQ(kx_ws_send_text(ws, "", 0), 1);
  ASSERT_TRUE(pump_until([&] { return ev.texts.size() == 3 && ev.binaries.size() == 1; }));
  EXPECT_EQ(ev.texts[0], "first");
  EXPECT_EQ(ev.texts[1], text);
  EXPECT_EQ(ev.texts[2], "");
  EXPECT_EQ(ev.binaries[0], binary);
}

// The number of times the worker thread ("kx-ws") gave up the CPU of its
// own accord, from /proc; -1 when there is not exactly one such thread.
long worker_voluntary_switches() {
  GDir *dir = g_dir_open("/proc/self/task", 0, NULL);
  if (!dir) return -1;
  long found = -1;
  int count = 0;
  while (const char *tid = g_dir_read_name(dir)) {
    std::string base = std::string("/proc/self/task/") + tid;
    char *comm = NULL;
    if (!g_file_get_contents((base + "/comm").c_str(), &comm, NULL, NULL)) continue;
    int is_worker = strcmp(g_strstrip(comm), "kx-ws") == 0;
    g_free(comm);
    char *status = NULL;
    if (!is_worker || !g_file_get_contents((base + "/status").c_str(), &status, NULL, NULL))
      continue;
    const char *line = strstr(status, "voluntary_ctxt_switches:");
    if (line) {
      found = strtol(line + strlen("voluntary_ctxt_switches:"), NULL, 10);
      count++;
    }
    g_free(status);
  }
  g_dir_close(dir);
  return count == 1 ? found : -1;
}

// Runs the default main context for `ms` milliseconds.
void pump_for(int ms) {
  gint64 end = g_get_monotonic_time() + ms * G_TIME_SPAN_MILLISECOND;
  while (g_get_monotonic_time() < end) {
    g_main_context_iteration(NULL, FALSE);
    g_usleep(1000);
  }
}

TEST_F(WebSocket, IdleWorkerSleepsUntilASendWakesIt) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  pump_for(20);
  long before = worker_voluntary_switches();
  ASSERT_GE(before, 0);
  // A worker that polled on a timer would wake tens of times here.
  pump_for(300);
  long after = worker_voluntary_switches();
  EXPECT_LE(after - before, 2) << "the idle worker kept waking up";
  // A send from this thread wakes it and goes out.
  ASSERT_EQ(kx_ws_send_text(ws, "wake", 4), 1);
  ASSERT_TRUE(pump_until([&] { return ev.texts.size() == 1; }));
  EXPECT_EQ(ev.texts[0], "wake");
}

TEST_F(WebSocket, FragmentedMessageIsDeliveredOnceWhole) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  kx_ws_send_text(ws, "cmd:frag", 8);
  kx_ws_send_text(ws, "after", 5);
  ASSERT_TRUE(pump_until([&] { return ev.texts.size() == 2; }));
  EXPECT_EQ(ev.texts[0], "h\xc3\xa9llo w\xc3\xb6rld");
  EXPECT_EQ(ev.texts[1], "after");
}

TEST_F(WebSocket, LargestMessageGoesBothWaysAndOneMoreByteIsRefused) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  std::string big(KX_WS_MESSAGE_CAP, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)kx_test_ws_pattern_byte(i);
  EXPECT_EQ(kx_ws_send_binary(ws, big.data(), big.size() + 1), 0);
  ASSERT_EQ(kx_ws_send_binary(ws, big.data(), big.size()), 1);
  ASSERT_TRUE(pump_until([&] { return ev.binaries.size() == 1; }));
  EXPECT_TRUE(ev.binaries[0] == big);
  std::string cmd = "cmd:big:" + std::to_string(KX_WS_MESSAGE_CAP);
  kx_ws_send_text(ws, cmd.data(), cmd.size());
  ASSERT_TRUE(pump_until([&] { return ev.binaries.size() == 2; }));
  EXPECT_TRUE(ev.binaries[1] == big);
  EXPECT_EQ(kx_ws_state_get(ws), KX_WS_OPEN);
}

TEST_F(WebSocket, MessageOverTheCapClosesWith1009) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  std::string cmd = "cmd:big:" + std::to_string(KX_WS_MESSAGE_CAP + 1);
  kx_ws_send_text(ws, cmd.data(), cmd.size());
  ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
  EXPECT_TRUE(ev.binaries.empty());
  EXPECT_EQ(ev.close_code, 1009);
  EXPECT_EQ(ev.close_reason, "message too big");
  EXPECT_EQ(ev.close_clean, 0);
  EXPECT_EQ(kx_ws_state_get(ws), KX_WS_CLOSED);
  int code = 0;
  std::string reason;
  ASSERT_TRUE(pump_until([&] { return kx_test_ws_client_close(srv_, &code, &reason) == 1; }));
  EXPECT_EQ(code, 1009);
  EXPECT_EQ(reason, "message too big");
}

// A frame is judged by the length it declares: one of 1 GiB, or a
// continuation that would take the fragments kept so far past the cap,
// closes the connection with 1009 as soon as its head arrives, not once
// 8 MiB of it were kept (the server sends only 64 KiB of it and waits).
TEST_F(WebSocket, FrameDeclaringMoreThanTheCapClosesAtOnce) {
  const struct {
    uint64_t declared;
    size_t first;  // bytes of a first fragment sent whole before it
  } cases[] = {
      {(uint64_t)1 << 30, 0},
      {KX_WS_MESSAGE_CAP / 2, KX_WS_MESSAGE_CAP / 2 + KX_WS_MESSAGE_CAP / 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.declared) + " after " + std::to_string(c.first));
    Events ev;
    kx_ws *ws = open_socket("/echo", &ev);
    ASSERT_TRUE(wait_open(ws, &ev));
    std::string cmd = "cmd:huge:" + std::to_string(c.declared) + ":" + std::to_string(c.first);
    kx_ws_send_text(ws, cmd.data(), cmd.size());
    ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
    EXPECT_TRUE(ev.binaries.empty());
    EXPECT_EQ(ev.close_code, 1009);
    EXPECT_EQ(ev.close_reason, "message too big");
    int code = 0;
    ASSERT_TRUE(pump_until([&] { return kx_test_ws_client_close(srv_, &code, NULL) == 1; }));
    EXPECT_EQ(code, 1009);
  }
}

// A 101 whose Sec-WebSocket-Accept does not answer the key sent (or is
// missing), or that lacks "Upgrade: websocket", comes from a server not
// speaking WebSocket to us; one naming a subprotocol the page did not ask
// for, or an extension (none is offered), would have the frames read by
// rules the page never agreed to. The connection fails with 1006 and never
// opens: the message such a server sends at once never arrives.
TEST_F(WebSocket, HandshakesThatAreNoOpeningFail) {
  const char *chat[] = {"chat", NULL};
  const struct {
    const char *path;
    const char *const *protocols;
    const char *text;
  } cases[] = {
      {"/badaccept", NULL, "WebSocket handshake failed (wrong Sec-WebSocket-Accept)"},
      {"/noaccept", NULL, "WebSocket handshake failed (no Sec-WebSocket-Accept)"},
      {"/noupgrade", NULL, "WebSocket handshake failed (no Upgrade: websocket)"},
      {"/wrongupgrade", NULL, "WebSocket handshake failed (no Upgrade: websocket)"},
      {"/otherprotocol", NULL, "WebSocket handshake failed (subprotocol not asked for)"},
      {"/otherprotocol", chat, "WebSocket handshake failed (subprotocol not asked for)"},
      {"/extension", NULL, "WebSocket handshake failed (extension not offered)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    Events ev;
    kx_ws *ws = open_socket(c.path, &ev, c.protocols);
    ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
    std::string log;
    for (const std::string &line : ev.log) log += line + "\n";
    ASSERT_EQ(ev.log.size(), 2u) << log;
    EXPECT_EQ(ev.log[0], std::string("error:") + c.text);
    EXPECT_EQ(ev.close_code, 1006);
    EXPECT_EQ(ev.close_reason, c.text);
    EXPECT_EQ(ev.close_clean, 0);
    EXPECT_EQ(kx_ws_send_text(ws, "x", 1), 0);
  }
  // The key the server saw is the one whose answer the client checks.
  EXPECT_EQ(kx_test_ws_request_header(srv_, "Sec-WebSocket-Key").size(), 24u);
}

TEST_F(WebSocket, InvalidUtf8ClosesWith1007) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  kx_ws_send_text(ws, "cmd:badutf8", 11);
  ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
  EXPECT_TRUE(ev.texts.empty());
  EXPECT_EQ(ev.close_code, 1007);
  EXPECT_EQ(ev.close_reason, "invalid utf-8");
  int code = 0;
  ASSERT_TRUE(pump_until([&] { return kx_test_ws_client_close(srv_, &code, NULL) == 1; }));
  EXPECT_EQ(code, 1007);
}

TEST_F(WebSocket, EachPingIsAnsweredOnceWithItsPayload) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  kx_ws_send_text(ws, "cmd:ping:are you there", 22);
  // An echo after the ping: once it is back, the pong has been sent too.
  kx_ws_send_text(ws, "marker", 6);
  ASSERT_TRUE(pump_until([&] { return ev.texts.size() == 1; }));
  ASSERT_TRUE(pump_until([&] { return kx_test_ws_pong_count(srv_) >= 1; }));
  g_usleep(100 * 1000);
  EXPECT_EQ(kx_test_ws_pong_count(srv_), 1);
  EXPECT_EQ(kx_test_ws_last_pong(srv_), "are you there");
}

TEST_F(WebSocket, CloseFramesFromTheServer) {
  struct {
    const char *command;
    int event_code;
    const char *event_reason;
    int reply_code;  // 0: empty close payload
  } cases[] = {
      {"cmd:close:1001:going away", 1001, "going away", 1001},
      {"cmd:close:1000:", 1000, "", 1000},
      {"cmd:close:4000:app", 4000, "app", 4000},
      {"cmd:close:1005:not on the wire", 1005, "not on the wire", 0},
      {"cmd:close:2000:odd", 2000, "odd", 0},
      {"cmd:close:0:", 1005, "", 0},
      {"cmd:close:-1:", 1002, "", 1002},
  };
  for (const auto &c : cases) {
    Events ev;
    kx_ws *ws = open_socket("/echo", &ev);
    ASSERT_TRUE(wait_open(ws, &ev)) << c.command;
    kx_ws_send_text(ws, c.command, strlen(c.command));
    ASSERT_TRUE(pump_until([&] { return ev.closes == 1; })) << c.command;
    EXPECT_EQ(ev.close_code, c.event_code) << c.command;
    EXPECT_EQ(ev.close_reason, c.event_reason) << c.command;
    EXPECT_EQ(ev.close_clean, 1) << c.command;
    EXPECT_EQ(ev.log.back(), "close:" + std::to_string(c.event_code));
    int code = -1;
    std::string reason = "unset";
    ASSERT_TRUE(pump_until([&] { return kx_test_ws_client_close(srv_, &code, &reason) == 1; }));
    EXPECT_EQ(code, c.reply_code) << c.command;
    EXPECT_EQ(reason, "") << c.command;
    // Nothing can be sent any more.
    EXPECT_EQ(kx_ws_send_text(ws, "x", 1), 0);
    kx_test_ws_stop(srv_);
    srv_ = kx_test_ws_start();
  }
}

TEST_F(WebSocket, ClientCloseSendsTheCodeAndACutReason) {
  Events ev;
  kx_ws *ws = open_socket("/echo", &ev);
  ASSERT_TRUE(wait_open(ws, &ev));
  std::string reason(200, 'r');
  kx_ws_close(ws, 0, reason.c_str());
  // Closing at once; the worker may already have seen the server's reply.
  int state = kx_ws_state_get(ws);
  EXPECT_TRUE(state == KX_WS_CLOSING || state == KX_WS_CLOSED) << state;
  EXPECT_EQ(kx_ws_send_text(ws, "late", 4), 0);
  kx_ws_close(ws, 4001, "again");  // ignored while closing
  ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
  EXPECT_EQ(ev.close_code, 1000);
  EXPECT_EQ(ev.close_reason, reason);
  EXPECT_EQ(ev.close_clean, 1);
  int code = 0;
  std::string wire;
  ASSERT_TRUE(pump_until([&] { return kx_test_ws_client_close(srv_, &code, &wire) == 1; }));
  EXPECT_EQ(code, 1000);
  EXPECT_EQ(wire, std::string(123, 'r'));
}

TEST_F(WebSocket, RefusedUpgradeReportsTheRealStatus) {
  for (int status : {200, 403, 404}) {
    Events ev;
    std::string path = "/status/" + std::to_string(status);
    open_socket(path.c_str(), &ev);
    ASSERT_TRUE(pump_until([&] { return ev.closes == 1; })) << status;
    std::string text = "WebSocket handshake failed (HTTP " + std::to_string(status) + ")";
    ASSERT_EQ(ev.log.size(), 2u);
    EXPECT_EQ(ev.log[0], "error:" + text);
    EXPECT_EQ(ev.close_code, 1006);
    EXPECT_EQ(ev.close_reason, text);
    EXPECT_EQ(ev.close_clean, 0);
  }
}

TEST_F(WebSocket, UnansweredHandshakeIsBoundedAndFreeNeverWaits) {
  kx_ws_set_handshake_timeout_ms(1500);
  Events ev;
  open_socket("/silent", &ev);
  ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
  ASSERT_EQ(ev.log.size(), 2u);
  EXPECT_EQ(ev.log[0], "error:WebSocket handshake timed out");
  EXPECT_EQ(ev.close_code, 1006);
  EXPECT_EQ(ev.close_clean, 0);

  // Letting go during a stalled handshake returns at once and posts nothing.
  kx_ws_set_handshake_timeout_ms(0);
  Events quiet;
  kx_ws *ws = kx_ws_new(kx_test_ws_url(srv_, "/silent").c_str(), NULL, NULL, &kCallbacks, &quiet);
  ASSERT_TRUE(pump_until([&] { return kx_test_ws_connection_count(srv_) == 2; }));
  gint64 start = g_get_monotonic_time();
  kx_ws_free(ws);
  EXPECT_LT(g_get_monotonic_time() - start, 100 * 1000);
  ASSERT_TRUE(pump_until([] { return kx_ws_workers_running() == 0; }));
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  EXPECT_TRUE(quiet.log.empty());
}

// A network shutdown stops every connection, open or in a handshake the
// server holds, also those whose workers are only starting (they read the
// CA bundle, the proxy settings and libcurl's state, which it frees), and
// returns once every worker ended: each socket is closed (1006, not clean)
// when it returns, and no worker is left. A socket opened after it fails at
// once without connecting; after kx_net_init sockets connect again. Each
// round starts its last sockets right before the shutdown, so that their
// workers start while it frees what they read.
TEST_F(WebSocket, ShutdownStopsAndJoinsEveryWorker) {
  char *dir = g_dir_make_tmp("kx-net-ws-ca-XXXXXX", NULL);
  std::string bundle = std::string(dir) + "/ca.pem";
  ASSERT_TRUE(g_file_set_contents(bundle.c_str(), "not a certificate", -1, NULL));
  g_setenv("CURL_CA_BUNDLE", bundle.c_str(), TRUE);
  kx_net_shutdown();
  const int kRounds = 3, kHeld = 3, kStarting = 12;
  for (int round = 0; round < kRounds && !HasFailure(); round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    kx_net_init();
    ASSERT_STREQ(kx_net_ca_bundle(), bundle.c_str());
    std::vector<Events> ev(1 + kHeld + kStarting);
    std::vector<kx_ws *> ws;
    ws.push_back(open_socket("/echo", &ev[0]));
    ASSERT_TRUE(wait_open(ws[0], &ev[0]));
    int before = kx_test_ws_connection_count(srv_);
    for (int i = 1; i <= kHeld; i++) ws.push_back(open_socket("/silent", &ev[i]));
    ASSERT_TRUE(pump_until([&] { return kx_test_ws_connection_count(srv_) == before + kHeld; }));
    for (int i = 1 + kHeld; i < (int)ev.size(); i++) ws.push_back(open_socket("/silent", &ev[i]));
    kx_net_shutdown();
    EXPECT_EQ(kx_ws_workers_running(), 0);
    for (size_t i = 0; i < ws.size(); i++)
      EXPECT_EQ(kx_ws_state_get(ws[i]), KX_WS_CLOSED) << "socket " << i;
    if (HasFailure()) break;
    while (g_main_context_iteration(NULL, FALSE)) {
    }
    for (size_t i = 0; i < ev.size(); i++) {
      SCOPED_TRACE("socket " + std::to_string(i));
      EXPECT_EQ(ev[i].closes, 1);
      EXPECT_EQ(ev[i].close_code, 1006);
      EXPECT_EQ(ev[i].close_clean, 0);
      EXPECT_EQ(ev[i].log.empty() ? "" : ev[i].log.back(), "close:1006");
    }
    ASSERT_FALSE(ev[0].log.empty());
    EXPECT_EQ(ev[0].log[0], "open");
    EXPECT_EQ(kx_ws_send_text(ws[0], "late", 4), 0);

    // Opened after the shutdown: fails without reaching the server.
    int connections = kx_test_ws_connection_count(srv_);
    Events after;
    kx_ws *late = open_socket("/echo", &after);
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(pump_until([&] { return after.closes == 1; }));
    ASSERT_EQ(after.log.size(), 2u);
    EXPECT_EQ(after.log[0], "error:network is shut down");
    EXPECT_EQ(after.close_code, 1006);
    EXPECT_EQ(kx_ws_state_get(late), KX_WS_CLOSED);
    EXPECT_EQ(kx_test_ws_connection_count(srv_), connections);
  }
  kx_net_init();
  g_unsetenv("CURL_CA_BUNDLE");
  g_remove(bundle.c_str());
  g_rmdir(dir);
  g_free(dir);
  Events again;
  kx_ws *ws = open_socket("/echo", &again);
  ASSERT_TRUE(wait_open(ws, &again));
  ASSERT_EQ(kx_ws_send_text(ws, "back", 4), 1);
  ASSERT_TRUE(pump_until([&] { return again.texts.size() == 1; }));
}

TEST_F(WebSocket, ConfiguredProxyCarriesTheHandshake) {
  kx_test_http *proxy = kx_test_http_start(NULL);
  ASSERT_NE(proxy, nullptr);
  kx_net_set_proxy_override(kx_test_http_base_url(proxy));
  Events ev;
  kx_ws *ws = kx_ws_new("ws://ws.invalid/feed", NULL, NULL, &kCallbacks, &ev);
  sockets_.push_back(ws);
  ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
  kx_net_set_proxy_override(NULL);
  // The name was never looked up: the request went to the proxy.
  ASSERT_GE(kx_test_http_request_count(proxy), 1);
  std::string target = kx_test_http_request_target(proxy, 0);
  EXPECT_NE(target.find("ws.invalid"), std::string::npos) << target;
  EXPECT_EQ(ev.close_code, 1006);
  kx_test_http_stop(proxy);
}

TEST_F(WebSocket, ConnectionRefusedIsOneErrorThenOneClose) {
  Events ev;
  kx_test_ws *other = kx_test_ws_start();
  std::string url = kx_test_ws_url(other, "/echo");
  kx_test_ws_stop(other);  // nothing listens there now
  kx_ws *ws = kx_ws_new(url.c_str(), NULL, NULL, &kCallbacks, &ev);
  sockets_.push_back(ws);
  ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
  ASSERT_EQ(ev.log.size(), 2u);
  EXPECT_EQ(ev.log[0].rfind("error:", 0), 0u);
  EXPECT_EQ(ev.close_code, 1006);
  EXPECT_EQ(kx_ws_state_get(ws), KX_WS_CLOSED);
  EXPECT_EQ(kx_ws_state_get(NULL), KX_WS_CLOSED);
}

// Only ws: and wss: URLs reach libcurl: a text it would guess a scheme for
// fails like a refused connection, and the server never sees it.
TEST_F(WebSocket, UrlsWithoutAWebSocketSchemeNeverConnect) {
  std::string url = kx_test_ws_url(srv_, "/echo");
  std::string bare = url.substr(url.find("://") + 3);  // "127.0.0.1:PORT/echo"
  for (const std::string &u : {bare, "localhost" + bare.substr(bare.find(':')), "http://" + bare}) {
    SCOPED_TRACE(u);
    Events ev;
    kx_ws *ws = kx_ws_new(u.c_str(), NULL, NULL, &kCallbacks, &ev);
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(pump_until([&] { return ev.closes == 1; }));
    ASSERT_EQ(ev.log.size(), 2u);
    EXPECT_EQ(ev.log[0], "error:WebSocket URL must use ws: or wss:");
    EXPECT_EQ(ev.close_code, 1006);
    EXPECT_EQ(ev.close_clean, 0);
    kx_ws_free(ws);
  }
  EXPECT_EQ(kx_test_ws_connection_count(srv_), 0);
}

}  // namespace
