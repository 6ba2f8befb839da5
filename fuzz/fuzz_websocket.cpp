// WebSocket frames: a server on 127.0.0.1 answers the client's upgrade and
// then sends the bytes as they are (frames of any shape, cut anywhere) and
// closes its side; the client runs until its socket reports the end.
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/ws_server.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

namespace {

int g_listener = -1;
int g_port = 0;
GMutex g_lock;
std::string g_payload;  // what the next connection is sent after its upgrade

gpointer serve(gpointer) {
  for (;;) {
    int fd = accept(g_listener, NULL, NULL);
    if (fd < 0) continue;
    std::string head = kx_fuzz_ws_read_head(fd);
    g_mutex_lock(&g_lock);
    std::string payload = g_payload;
    g_mutex_unlock(&g_lock);
    kx_fuzz_ws_write(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + kx_fuzz_ws_accept(head) + "\r\n\r\n");
    kx_fuzz_ws_write(fd, payload);
    shutdown(fd, SHUT_WR);
    kx_fuzz_ws_drain(fd);
    close(fd);
  }
  return NULL;
}

struct client_state {
  int ended;
};

void on_close(int, const char *, int, void *data) { ((client_state *)data)->ended = 1; }

// 1 when `length` bytes are UTF-8, NUL characters included (GLib's
// validators stop at a NUL).
int utf8_with_nuls(const char *bytes, size_t length) {
  size_t at = 0;
  while (at < length) {
    const char *nul = (const char *)memchr(bytes + at, 0, length - at);
    size_t run = nul ? (size_t)(nul - (bytes + at)) : length - at;
    if (run && !g_utf8_validate(bytes + at, (gssize)run, NULL)) return 0;
    at += run + 1;
  }
  return 1;
}

void on_text(const char *bytes, size_t length, void *) {
  // A text message is UTF-8 and ends in a NUL past its length.
  if (!utf8_with_nuls(bytes, length) || bytes[length] != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_init();
  kx_fuzz_ws_require("fuzz_websocket");
  g_listener = kx_fuzz_ws_listen(&g_port);
  g_thread_unref(g_thread_new("fuzz-ws-server", serve, NULL));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  g_mutex_lock(&g_lock);
  g_payload.assign((const char *)data, size);
  g_mutex_unlock(&g_lock);
  client_state state = {0};
  kx_ws_callbacks callbacks = {};
  callbacks.on_close = on_close;
  callbacks.on_text = on_text;
  std::string url = "ws://127.0.0.1:" + std::to_string(g_port) + "/fuzz";
  kx_ws *ws = kx_ws_new(url.c_str(), "http://127.0.0.1", NULL, &callbacks, &state);
  if (!ws) {
    fprintf(stderr, "fuzz_websocket: no socket could be made\n");
    abort();
  }
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!state.ended && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(200);
  kx_ws_free(ws);
  // The worker ends by itself once its socket is gone; wait until its
  // thread is gone too, so that workers never pile up over a run and none
  // is still ending when the process exits and the leak checker looks.
  deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while ((kx_ws_workers_running() > 0 || kx_fuzz_ws_worker_alive()) &&
         g_get_monotonic_time() < deadline)
    g_usleep(200);
  return 0;
}
