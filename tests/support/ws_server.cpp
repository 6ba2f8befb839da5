// The WebSocket test server (tests/support/ws_server.h).
#include "tests/support/ws_server.h"

#include <gio/gio.h>
#include <string.h>

#include <mutex>
#include <thread>
#include <vector>

struct kx_test_ws {
  GSocket *listener = NULL;
  std::string host;
  int port = 0;
  GCancellable *stop = NULL;
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> workers;
  std::vector<GSocket *> sockets;
  int connections = 0;
  int pongs = 0;
  std::string last_pong;
  int got_close = 0;
  int close_code = 0;
  std::string close_reason;
  std::string request_head;
};

unsigned char kx_test_ws_pattern_byte(size_t i) { return (unsigned char)((i * 31 + 7) & 0xff); }

namespace {

struct conn {
  kx_test_ws *srv;
  GSocket *sock;
  std::string buffered;
};

bool read_some(conn *c) {
  char buf[65536];
  gssize n = g_socket_receive(c->sock, buf, sizeof buf, c->srv->stop, NULL);
  if (n <= 0) return false;
  c->buffered.append(buf, (size_t)n);
  return true;
}

bool read_exact(conn *c, size_t n, std::string *out) {
  while (c->buffered.size() < n)
    if (!read_some(c)) return false;
  out->assign(c->buffered, 0, n);
  c->buffered.erase(0, n);
  return true;
}

bool write_all(conn *c, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    gssize n = g_socket_send(c->sock, data.data() + done, data.size() - done, c->srv->stop, NULL);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

bool send_frame(conn *c, int fin, int opcode, const std::string &payload) {
  std::string f;
  f.push_back((char)((fin ? 0x80 : 0) | opcode));
  size_t n = payload.size();
  if (n < 126) {
    f.push_back((char)n);
  } else if (n < 65536) {
    f.push_back(126);
    f.push_back((char)(n >> 8));
    f.push_back((char)(n & 0xff));
  } else {
    f.push_back(127);
    for (int i = 7; i >= 0; i--) f.push_back((char)((uint64_t)n >> (8 * i)));
  }
  return write_all(c, f + payload);
}

bool read_frame(conn *c, int *fin, int *opcode, std::string *payload) {
  std::string h;
  if (!read_exact(c, 2, &h)) return false;
  *fin = (h[0] & 0x80) != 0;
  *opcode = h[0] & 0x0f;
  int masked = (h[1] & 0x80) != 0;
  uint64_t len = (unsigned char)h[1] & 0x7f;
  std::string ext;
  if (len == 126) {
    if (!read_exact(c, 2, &ext)) return false;
    len = ((uint64_t)(unsigned char)ext[0] << 8) | (unsigned char)ext[1];
  } else if (len == 127) {
    if (!read_exact(c, 8, &ext)) return false;
    len = 0;
    for (int i = 0; i < 8; i++) len = (len << 8) | (unsigned char)ext[i];
  }
  if (len > (uint64_t)64 * 1024 * 1024) return false;
  std::string mask;
  if (masked && !read_exact(c, 4, &mask)) return false;
  if (!read_exact(c, (size_t)len, payload)) return false;
  if (masked)
    for (size_t i = 0; i < payload->size(); i++) (*payload)[i] ^= mask[i % 4];
  return true;
}

std::string header_of(const std::string &head, const char *name) {
  std::string lower = head;
  for (char &ch : lower) ch = g_ascii_tolower(ch);
  std::string key = "\r\n" + std::string(name) + ":";
  for (char &ch : key) ch = g_ascii_tolower(ch);
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  size_t end = head.find("\r\n", start);
  std::string v = head.substr(start, end - start);
  while (!v.empty() && v[0] == ' ') v.erase(0, 1);
  return v;
}

void command(conn *c, const std::string &text) {
  if (text == "cmd:frag") {
    std::string whole = "h\xc3\xa9llo w\xc3\xb6rld";
    send_frame(c, 0, 1, whole.substr(0, 2));
    send_frame(c, 0, 0, whole.substr(2, 7));
    send_frame(c, 1, 0, whole.substr(9));
  } else if (text.rfind("cmd:ping:", 0) == 0) {
    send_frame(c, 1, 9, text.substr(9));
  } else if (text.rfind("cmd:close:", 0) == 0) {
    std::string rest = text.substr(10);
    size_t colon = rest.find(':');
    int code = atoi(rest.substr(0, colon).c_str());
    std::string reason = colon == std::string::npos ? "" : rest.substr(colon + 1);
    std::string payload;
    if (code == -1) {
      payload = "x";
    } else if (code > 0) {
      payload.push_back((char)(code >> 8));
      payload.push_back((char)(code & 0xff));
      payload += reason;
    }
    send_frame(c, 1, 8, payload);
  } else if (text.rfind("cmd:big:", 0) == 0) {
    size_t n = (size_t)g_ascii_strtoull(text.c_str() + 8, NULL, 10);
    std::string body(n, 0);
    for (size_t i = 0; i < n; i++) body[i] = (char)kx_test_ws_pattern_byte(i);
    send_frame(c, 1, 2, body);
  } else if (text == "cmd:badutf8") {
    send_frame(c, 1, 1, "ok \xff\xfe");
  } else if (text.rfind("cmd:huge:", 0) == 0) {
    // A binary frame that declares N bytes, of which only the first 64 KiB
    // are sent; with ":F", it is the continuation of a first fragment of F
    // bytes sent whole.
    char *rest = NULL;
    uint64_t n = g_ascii_strtoull(text.c_str() + 9, &rest, 10);
    size_t first = *rest == ':' ? (size_t)g_ascii_strtoull(rest + 1, NULL, 10) : 0;
    if (first) {
      std::string body(first, 0);
      for (size_t i = 0; i < first; i++) body[i] = (char)kx_test_ws_pattern_byte(i);
      send_frame(c, 0, 2, body);
    }
    std::string f;
    f.push_back((char)(first ? 0x80 : 0x82));
    f.push_back(127);
    for (int i = 7; i >= 0; i--) f.push_back((char)(n >> (8 * i)));
    std::string part((size_t)MIN(n, (uint64_t)65536), 0);
    for (size_t i = 0; i < part.size(); i++) part[i] = (char)kx_test_ws_pattern_byte(i);
    write_all(c, f + part);
  }
}

void serve(kx_test_ws *srv, GSocket *sock) {
  conn c{srv, sock, ""};
  size_t end;
  while ((end = c.buffered.find("\r\n\r\n")) == std::string::npos)
    if (!read_some(&c)) return;
  std::string head = c.buffered.substr(0, end + 2);
  c.buffered.erase(0, end + 4);
  {
    std::lock_guard<std::mutex> lock(srv->mu);
    srv->request_head = head;
  }
  std::string target = head.substr(head.find(' ') + 1);
  target = target.substr(0, target.find(' '));
  if (target == "/silent") {
    while (read_some(&c)) {
    }
    return;
  }
  if (target.rfind("/status/", 0) == 0) {
    std::string status = target.substr(8);
    write_all(&c, "HTTP/1.1 " + status + " Nope\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
    return;
  }
  std::string key = header_of(head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  guint8 digest[20];
  gsize dlen = sizeof digest;
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sum, (const guchar *)key.data(), (gssize)key.size());
  g_checksum_get_digest(sum, digest, &dlen);
  g_checksum_free(sum);
  char *accept = g_base64_encode(digest, dlen);
  if (target == "/badaccept") accept[0] = accept[0] == 'A' ? 'B' : 'A';
  std::string reply = "HTTP/1.1 101 Switching Protocols\r\n";
  if (target == "/wrongupgrade") reply += "Upgrade: h2c\r\n";
  else if (target != "/noupgrade") reply += "Upgrade: websocket\r\n";
  reply += "Connection: Upgrade\r\n";
  if (target != "/noaccept") reply += std::string("Sec-WebSocket-Accept: ") + accept + "\r\n";
  std::string protocol = header_of(head, "Sec-WebSocket-Protocol");
  if (target == "/otherprotocol")
    reply += "Sec-WebSocket-Protocol: other\r\n";
  else if (!protocol.empty())
    reply += "Sec-WebSocket-Protocol: " + protocol.substr(0, protocol.find(',')) + "\r\n";
  if (target == "/extension") reply += "Sec-WebSocket-Extensions: permessage-deflate\r\n";
  g_free(accept);
  if (!write_all(&c, reply + "\r\n")) return;
  // The answers a client must refuse come with a message at once.
  if (target == "/noupgrade" || target == "/wrongupgrade" || target == "/otherprotocol" ||
      target == "/extension")
    send_frame(&c, 1, 1, "early");

  std::string message;
  int message_op = 0;
  for (;;) {
    int fin, op;
    std::string payload;
    if (!read_frame(&c, &fin, &op, &payload)) return;
    if (op == 8) {
      std::lock_guard<std::mutex> lock(srv->mu);
      srv->got_close = 1;
      srv->close_code = payload.size() >= 2 ? ((unsigned char)payload[0] << 8) | (unsigned char)payload[1] : 0;
      srv->close_reason = payload.size() > 2 ? payload.substr(2) : "";
    }
    if (op == 8) {
      send_frame(&c, 1, 8, payload);
      return;
    }
    if (op == 10) {
      std::lock_guard<std::mutex> lock(srv->mu);
      srv->pongs++;
      srv->last_pong = payload;
      continue;
    }
    if (op == 9) {
      send_frame(&c, 1, 10, payload);
      continue;
    }
    if (op == 1 || op == 2) {
      message = payload;
      message_op = op;
    } else if (op == 0) {
      message += payload;
    }
    if (!fin) continue;
    if (message_op == 1 && message.rfind("cmd:", 0) == 0)
      command(&c, message);
    else
      send_frame(&c, 1, message_op, message);
  }
}

void accept_loop(kx_test_ws *srv) {
  for (;;) {
    GSocket *s = g_socket_accept(srv->listener, srv->stop, NULL);
    if (!s) return;
    g_socket_set_timeout(s, 10);
    std::lock_guard<std::mutex> lock(srv->mu);
    srv->connections++;
    srv->sockets.push_back(s);
    srv->workers.emplace_back([srv, s] {
      serve(srv, s);
      g_socket_shutdown(s, FALSE, TRUE, NULL);
    });
  }
}

}  // namespace

kx_test_ws *kx_test_ws_start(void) { return kx_test_ws_start_on("127.0.0.1"); }

kx_test_ws *kx_test_ws_start_on(const char *host) {
  GInetAddress *lo = g_inet_address_new_from_string(host);
  if (!lo) return NULL;
  kx_test_ws *srv = new kx_test_ws();
  srv->host = host;
  srv->listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, NULL);
  GSocketAddress *addr = g_inet_socket_address_new(lo, 0);
  g_object_unref(lo);
  gboolean ok = srv->listener && g_socket_bind(srv->listener, addr, TRUE, NULL) &&
                g_socket_listen(srv->listener, NULL);
  g_object_unref(addr);
  if (!ok) {
    if (srv->listener) g_object_unref(srv->listener);
    delete srv;
    return NULL;
  }
  GSocketAddress *local = g_socket_get_local_address(srv->listener, NULL);
  srv->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  srv->stop = g_cancellable_new();
  srv->acceptor = std::thread(accept_loop, srv);
  return srv;
}

void kx_test_ws_stop(kx_test_ws *srv) {
  if (!srv) return;
  g_cancellable_cancel(srv->stop);
  srv->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(srv->mu);
    workers.swap(srv->workers);
  }
  for (std::thread &t : workers) t.join();
  for (GSocket *s : srv->sockets) {
    g_socket_close(s, NULL);
    g_object_unref(s);
  }
  g_socket_close(srv->listener, NULL);
  g_object_unref(srv->listener);
  g_object_unref(srv->stop);
  delete srv;
}

std::string kx_test_ws_url(kx_test_ws *srv, const char *path) {
  return "ws://" + srv->host + ":" + std::to_string(srv->port) + path;
}

int kx_test_ws_pong_count(kx_test_ws *srv) {
  std::lock_guard<std::mutex> lock(srv->mu);
  return srv->pongs;
}

std::string kx_test_ws_last_pong(kx_test_ws *srv) {
  std::lock_guard<std::mutex> lock(srv->mu);
  return srv->last_pong;
}

int kx_test_ws_client_close(kx_test_ws *srv, int *code, std::string *reason) {
  std::lock_guard<std::mutex> lock(srv->mu);
  if (code) *code = srv->close_code;
  if (reason) *reason = srv->close_reason;
  return srv->got_close;
}

std::string kx_test_ws_request_header(kx_test_ws *srv, const char *name) {
  std::lock_guard<std::mutex> lock(srv->mu);
  return header_of(srv->request_head, name);
}

int kx_test_ws_connection_count(kx_test_ws *srv) {
  std::lock_guard<std::mutex> lock(srv->mu);
  return srv->connections;
}
