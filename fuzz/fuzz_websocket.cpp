// WebSocket frames: a server on 127.0.0.1 answers the client's upgrade and
// then sends the bytes as they are (frames of any shape, cut anywhere) and
// closes its side; the client runs until its socket reports the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

namespace {

int g_listener = -1;
int g_port = 0;
GMutex g_lock;
std::string g_payload;  // what the next connection is sent after its upgrade

// Reads until the end of the request head (or 16 KiB, or 5 s of silence).
std::string read_head(int fd) {
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, (size_t)n);
  }
  return head;
}

std::string accept_value(const std::string &head) {
  std::string key;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = head.substr(at, end - at);
    at = end + 2;
    if (g_ascii_strncasecmp(line.c_str(), "Sec-WebSocket-Key:", 18) == 0) {
      key = line.substr(18);
      key.erase(0, key.find_first_not_of(' '));
    }
  }
  key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  guint8 digest[20];
  gsize length = sizeof digest;
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sum, (const guchar *)key.data(), (gssize)key.size());
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  char *b64 = g_base64_encode(digest, length);
  std::string out = b64;
  g_free(b64);
  return out;
}

void write_all(int fd, const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += (size_t)n;
  }
}

gpointer serve(gpointer) {
  for (;;) {
    int fd = accept(g_listener, NULL, NULL);
    if (fd < 0) continue;
    std::string head = read_head(fd);
    g_mutex_lock(&g_lock);
    std::string payload = g_payload;
    g_mutex_unlock(&g_lock);
    write_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + accept_value(head) + "\r\n\r\n");
    write_all(fd, payload);
    shutdown(fd, SHUT_WR);
    // Drain what the client sends (its close frame, pongs) until it hangs up.
    char buf[4096];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0 || read(fd, buf, sizeof buf) <= 0) break;
    }
    close(fd);
  }
  return NULL;
}

struct client_state {
  int ended;
};

void on_close(int, const char *, int, void *data) { ((client_state *)data)->ended = 1; }

// 1 while a thread named kx-ws (a socket's worker) is still a task of the
// process: one that counted itself out may still be ending.
int worker_thread_alive(void) {
  int alive = 0;
  GDir *tasks = g_dir_open("/proc/self/task", 0, NULL);
  const char *tid;
  while (!alive && tasks && (tid = g_dir_read_name(tasks))) {
    char *path = g_strdup_printf("/proc/self/task/%s/comm", tid);
    char *comm = NULL;
    if (g_file_get_contents(path, &comm, NULL, NULL) && g_str_has_prefix(comm, "kx-ws")) alive = 1;
    g_free(comm);
    g_free(path);
  }
  if (tasks) g_dir_close(tasks);
  return alive;
}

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
  g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (g_listener < 0 || bind(g_listener, (struct sockaddr *)&addr, sizeof addr) != 0 ||
      listen(g_listener, 8) != 0 || getsockname(g_listener, (struct sockaddr *)&addr, &len) != 0)
    abort();
  g_port = ntohs(addr.sin_port);
  g_thread_unref(g_thread_new("fuzz-ws-server", serve, NULL));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024 || !kx_ws_available()) return 0;
  g_mutex_lock(&g_lock);
  g_payload.assign((const char *)data, size);
  g_mutex_unlock(&g_lock);
  client_state state = {0};
  kx_ws_callbacks callbacks = {};
  callbacks.on_close = on_close;
  callbacks.on_text = on_text;
  std::string url = "ws://127.0.0.1:" + std::to_string(g_port) + "/fuzz";
  kx_ws *ws = kx_ws_new(url.c_str(), "http://127.0.0.1", NULL, &callbacks, &state);
  if (!ws) return 0;
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!state.ended && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(200);
  kx_ws_free(ws);
  // The worker ends by itself once its socket is gone; wait until its
  // thread is gone too, so that workers never pile up over a run and none
  // is still ending when the process exits and the leak checker looks.
  deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while ((kx_ws_workers_running() > 0 || worker_thread_alive()) &&
         g_get_monotonic_time() < deadline)
    g_usleep(200);
  return 0;
}
