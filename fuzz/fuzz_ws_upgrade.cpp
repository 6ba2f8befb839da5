// The WebSocket upgrade answer: a server on 127.0.0.1 reads the client's
// upgrade request and answers with the bytes after the first (status line,
// header lines and whatever follows them, cut anywhere), where each
// "@ACCEPT@" is replaced by the Sec-WebSocket-Accept value of the key the
// client sent, so that answers can be right; then it sends a close frame
// and closes its side. The first byte chooses the subprotocols the client
// asks for (none, "chat", or "chat" and "superchat").
//
// Checks, as the client promises (net/kx_net.h): the socket ends with one
// close event; it opens at most once, before that, never after an error,
// and only on a 101 answer that carried the accept value of its own key;
// messages come only after the opening; a failed connection closes with
// 1006, not clean.
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/ws_server.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

namespace {

int g_listener = -1;
int g_port = 0;
GMutex g_lock;
std::string g_answer;  // what the next connection is answered

gpointer serve(gpointer) {
  for (;;) {
    int fd = accept(g_listener, NULL, NULL);
    if (fd < 0) continue;
    std::string head = kx_fuzz_ws_read_head(fd);
    g_mutex_lock(&g_lock);
    std::string answer = g_answer;
    g_mutex_unlock(&g_lock);
    std::string accept = kx_fuzz_ws_accept(head);
    for (size_t at = answer.find("@ACCEPT@"); at != std::string::npos;
         at = answer.find("@ACCEPT@", at + accept.size()))
      answer.replace(at, 8, accept);
    kx_fuzz_ws_write(fd, answer);
    // A close frame (1000, unmasked): an opened socket ends cleanly.
    kx_fuzz_ws_write(fd, std::string("\x88\x02\x03\xe8", 4));
    shutdown(fd, SHUT_WR);
    kx_fuzz_ws_drain(fd);
    close(fd);
  }
  return NULL;
}

struct client_state {
  int opened, errors, closes, messages_before_open, close_code, clean;
};

void fail(const char *what) {
  fprintf(stderr, "ws_upgrade: %s\n", what);
  abort();
}

void on_open(void *data) {
  client_state *s = (client_state *)data;
  if (s->errors) fail("the socket opened after an error");
  if (s->closes) fail("the socket opened after it closed");
  s->opened++;
}

void on_text(const char *, size_t, void *data) {
  client_state *s = (client_state *)data;
  if (!s->opened) s->messages_before_open++;
}

void on_binary(const guint8 *, size_t, void *data) { on_text(NULL, 0, data); }

void on_error(const char *text, void *data) {
  client_state *s = (client_state *)data;
  if (!text || !*text) fail("an error says nothing");
  s->errors++;
}

void on_close(int code, const char *, int clean, void *data) {
  client_state *s = (client_state *)data;
  s->closes++;
  s->close_code = code;
  s->clean = clean;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_init();
  kx_fuzz_ws_require("fuzz_ws_upgrade");
  // An answer that never ends the head is given up on soon.
  kx_ws_set_handshake_timeout_ms(2000);
  g_listener = kx_fuzz_ws_listen(&g_port);
  g_thread_unref(g_thread_new("fuzz-ws-server", serve, NULL));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16 * 1024) return 0;
  static const char *const kNone[] = {NULL};
  static const char *const kChat[] = {"chat", NULL};
  static const char *const kBoth[] = {"chat", "superchat", NULL};
  static const char *const *const kAsked[] = {kNone, kChat, kBoth};
  const char *const *asked = kAsked[data[0] % 3];
  std::string answer((const char *)data + 1, size - 1);
  g_mutex_lock(&g_lock);
  g_answer = answer;
  g_mutex_unlock(&g_lock);

  client_state state = {};
  kx_ws_callbacks callbacks = {};
  callbacks.on_open = on_open;
  callbacks.on_text = on_text;
  callbacks.on_binary = on_binary;
  callbacks.on_error = on_error;
  callbacks.on_close = on_close;
  std::string url = "ws://127.0.0.1:" + std::to_string(g_port) + "/upgrade";
  kx_ws *ws = kx_ws_new(url.c_str(), "http://127.0.0.1", asked[0] ? asked : NULL, &callbacks,
                        &state);
  if (!ws) fail("no socket could be made");
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!state.closes && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(200);
  // Events posted after the close would show here.
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  kx_ws_free(ws);

  if (state.closes != 1) fail("the socket did not end with exactly one close event");
  if (state.opened > 1) fail("the socket opened twice");
  if (state.messages_before_open) fail("a message came before the opening");
  if (state.opened && answer.find("@ACCEPT@") == std::string::npos)
    fail("an answer without the accept value of the key opened the socket");
  if (state.opened && answer.find("101") == std::string::npos)
    fail("an answer that is not 101 opened the socket");
  if (state.errors && (state.close_code != 1006 || state.clean))
    fail("a failed connection did not close with 1006, not clean");

  // The worker ends by itself once its socket is gone; wait until its
  // thread is gone too (see fuzz_websocket.cpp).
  deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while ((kx_ws_workers_running() > 0 || kx_fuzz_ws_worker_alive()) &&
         g_get_monotonic_time() < deadline)
    g_usleep(200);
  return 0;
}
