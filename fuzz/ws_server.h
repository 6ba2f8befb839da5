// For the WebSocket fuzz targets: the pieces of a server on 127.0.0.1 that
// answers the client's upgrade as a target chooses, and a look for the
// client's worker threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"

// Ends the process with an error when libcurl has no WebSocket support:
// every input would end at once, so a replay would pass having run nothing
// and the fuzzer would find nothing. `target` names the target.
inline void kx_fuzz_ws_require(const char *target) {
  if (kx_ws_available()) return;
  fprintf(stderr, "%s: needs a libcurl with WebSocket support (ws and wss); "
                  "this one has none, so nothing was run\n",
          target);
  exit(1);
}

// A listening socket on 127.0.0.1 and a port of the system's choice, put in
// *port; aborts when none can be had.
inline int kx_fuzz_ws_listen(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, (struct sockaddr *)&addr, &len) != 0)
    abort();
  *port = ntohs(addr.sin_port);
  return fd;
}

// Reads until the end of the request head (or 16 KiB, or 5 s of silence).
inline std::string kx_fuzz_ws_read_head(int fd) {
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

// The Sec-WebSocket-Accept value for the key of the request head `head`.
inline std::string kx_fuzz_ws_accept(const std::string &head) {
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

inline void kx_fuzz_ws_write(int fd, const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += (size_t)n;
  }
}

// Reads what the client sends (its close frame, pongs) until it hangs up
// or is silent for 5 s.
inline void kx_fuzz_ws_drain(int fd) {
  char buf[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || read(fd, buf, sizeof buf) <= 0) break;
  }
}

// 1 while a thread named kx-ws (a socket's worker) is still a task of the
// process: one that counted itself out may still be ending.
inline int kx_fuzz_ws_worker_alive(void) {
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
