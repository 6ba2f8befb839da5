// The loopback HTTP/1.1 test server: one accept thread, one thread per
// connection, GIO sockets (and GTlsServerConnection for HTTPS). Every blocking
// call shares one GCancellable, so stopping the server wakes them all.
#include "http_server.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef KX_TEST_HTTP_WITH_BROTLI
#include <brotli/encode.h>
#endif

namespace {

// Limits on what a client may send; past them the connection gets 400 or is
// dropped, never unbounded memory.
const size_t kMaxHead = 64 * 1024;
// A body is checked against this before its bytes are read, both for a Content-Length and for the
// running sum of chunk sizes.
const size_t kMaxBody = 16 * 1024 * 1024;

// What one path answers with. serve() copies it under the server's lock, so changing the route
// while a reply is delayed or dripping does not alter that reply. A status of 0 lets send_reply()
// choose 302 when there is a location and 200 otherwise.
struct Route {
  int status = 0;
  std::vector<std::string> headers;
  std::string body;
  std::string location;
  int has_location = 0;
  kx_test_http_encoding encoding = KX_TEST_HTTP_IDENTITY;
  int chunked = 0;
  int delay_ms = 0;
  int drip_ms = 0;
  size_t drip_bytes = 16;
  int truncate = 0;
  int close = 0;
  int hold = 0;
};

// One request as received. The server holds each through a unique_ptr, so its address stays the
// same when the list grows: a worker keeps a plain pointer to it, and the accessors hand out
// pointers into its strings.
struct Record {
  std::string method, target, headers, body;
  std::vector<std::pair<std::string, std::string>> fields;
  int64_t received_us = 0;  // monotonic
  int64_t answered_us = 0;  // 0 until the reply starts (or is given up)
};

}  // namespace

// State shared by the acceptor, the watchdog, the workers and the test's own thread. The fields
// down to base_url are set before the threads start and then read without the lock; `lock` guards
// the rest that changes while they run. `wake` serves several different conditions, hence
// notify_all throughout.
struct kx_test_http {
  GSocketListener *listener = nullptr;
  GCancellable *cancel = nullptr;
  GTlsCertificate *cert = nullptr;
  int port = 0;
  int io_timeout_s = 5;
  int lifetime_ms = 60000;
  std::string base_url;

  std::mutex lock;
  std::condition_variable wake;
  int stopping = 0;
  int connections = 0;
  int in_flight = 0;  // requests received and not yet answered
  int peak_in_flight = 0;
  // Held replies go in the order they were held: ticket n waits until
  // n < hold_released.
  long hold_next = 0;
  // May run ahead of hold_next: with a release of 2 before anything is held, tickets 0 and 1 pass
  // without waiting.
  long hold_released = 0;
  // Replies waiting right now, not a total: it falls again as each one wakes.
  int held = 0;
  std::map<std::string, Route> routes;
  std::vector<std::unique_ptr<Record>> records;
  std::vector<std::thread> workers;
  std::thread acceptor;
  std::thread watchdog;
};

namespace {

// The path a route is looked up by: the target without its query; a
// proxied request names the whole URL, whose path is taken.
std::string route_path(const std::string &target) {
  std::string path = target.substr(0, target.find('?'));
  size_t scheme = path.find("://");
  if (path.empty() || path[0] == '/' || scheme == std::string::npos)
    return path;
  size_t slash = path.find('/', scheme + 3);
  return slash == std::string::npos ? std::string("/") : path.substr(slash);
}

// Waits until this held reply is released; 0 when the server is stopping.
int wait_for_release(kx_test_http *srv) {
  std::unique_lock<std::mutex> g(srv->lock);
  // Taken under the lock, so tickets follow the order in which the workers arrive here.
  long ticket = srv->hold_next++;
  srv->held++;
  // Wakes kx_test_http_wait_held(), which waits for `held` to rise.
  srv->wake.notify_all();
  srv->wake.wait(g, [srv, ticket] { return srv->stopping || ticket < srv->hold_released; });
  srv->held--;
  return srv->stopping ? 0 : 1;
}

// Sleeps up to ms; returns 0 when the server is stopping instead.
int pause_ms(kx_test_http *srv, int ms) {
  std::unique_lock<std::mutex> g(srv->lock);
  // Other events notify `wake` too; the predicate sends the wait back to sleep until its time is
  // up.
  srv->wake.wait_for(g, std::chrono::milliseconds(ms), [srv] { return srv->stopping != 0; });
  return srv->stopping ? 0 : 1;
}

// One connection as its worker sees it. The streams belong to the GIOStream and are not released
// here. Bytes past the end of a request stay in `buf`, where the next read_request() finds them.
struct Conn {
  kx_test_http *srv;
  GInputStream *in;
  GOutputStream *out;
  std::string buf;  // received but not yet consumed
};

// Reads more bytes into c->buf; 1 on data, 0 on end of stream or error.
int read_more(Conn *c) {
  char tmp[16384];
  // A timeout, a cancel and an end of stream all come back as 0, so callers cannot tell them
  // apart.
  gssize n = g_input_stream_read(c->in, tmp, sizeof tmp, c->srv->cancel, nullptr);
  if (n <= 0)
    return 0;
  c->buf.append(tmp, (size_t)n);
  return 1;
}

int write_all(Conn *c, const char *data, size_t len) {
  if (len == 0)
    return 1;
  gsize done = 0;
  return g_output_stream_write_all(c->out, data, len, &done, c->srv->cancel, nullptr) ? 1 : 0;
}

// Takes one CRLF-terminated line from the buffer into *line; 0 on failure.
int take_line(Conn *c, std::string *line, size_t limit) {
  size_t at;
  while ((at = c->buf.find("\r\n")) == std::string::npos) {
    // The limit applies to what is buffered while no line end has been found; it stops a line
    // without an end from growing the buffer.
    if (c->buf.size() > limit || !read_more(c))
      return 0;
  }
  line->assign(c->buf, 0, at);
  c->buf.erase(0, at + 2);
  return 1;
}

// Appends exactly n bytes to *out and leaves the rest buffered. Bytes already read with the head
// are used before the socket is read again.
int take_bytes(Conn *c, std::string *out, size_t n) {
  while (c->buf.size() < n) {
    if (!read_more(c))
      return 0;
  }
  out->append(c->buf, 0, n);
  c->buf.erase(0, n);
  return 1;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The first field of that name, compared without regard to case; later duplicates are not seen.
// The pointer is into the record.
const char *find_field(const Record &r, const char *name) {
  for (const auto &f : r.fields) {
    if (g_ascii_strcasecmp(f.first.c_str(), name) == 0)
      return f.second.c_str();
  }
  return nullptr;
}

// Decodes a chunked body into *body: a size line in hex, that many bytes, a CRLF, and so on up to
// a size of 0, then the trailer.
int read_chunked_body(Conn *c, std::string *body) {
  for (;;) {
    std::string line;
    if (!take_line(c, &line, 1024))
      return 0;
    char *end = nullptr;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension is
    // ignored: "1a;x=1" is 26 bytes.
    unsigned long long size = g_ascii_strtoull(line.c_str(), &end, 16);
    // The size is tested alone first, so that the sum after it cannot wrap round for a huge value.
    if (end == line.c_str() || size > kMaxBody || body->size() + size > kMaxBody)
      return 0;
    if (size == 0)
      break;
    std::string crlf;
    if (!take_bytes(c, body, (size_t)size) || !take_bytes(c, &crlf, 2) || crlf != "\r\n")
      return 0;
  }
  // Trailer fields, up to the empty line; they are not recorded.
  for (size_t total = 0;;) {
    std::string line;
    if (!take_line(c, &line, kMaxHead))
      return 0;
    // Each line has its own limit; this sum also bounds a trailer of many short lines.
    total += line.size();
    if (line.empty())
      return 1;
    if (total > kMaxHead)
      return 0;
  }
}

// Reads one request. Returns 1 with *rec filled, 0 when the connection ended
// cleanly before a request, -1 on a malformed or oversized request.
int read_request(Conn *c, Record *rec) {
  size_t end;
  while ((end = c->buf.find("\r\n\r\n")) == std::string::npos) {
    if (c->buf.size() > kMaxHead)
      return -1;
    // An end of stream between requests is the normal end of a kept-open connection; one in the
    // middle of a head is malformed.
    if (!read_more(c))
      return c->buf.empty() ? 0 : -1;
    // A TLS handshake sent to a plain server: drop the connection at once
    // rather than wait for a request head that never comes.
    if (!c->srv->cert && (unsigned char)c->buf[0] == 0x16)
      return 0;
  }
  // The last read may have brought the end of the head and gone past the limit at once, which the
  // check in the loop does not see.
  if (end > kMaxHead)
    return -1;
  // Keeps the CRLF of the last header line but not the empty line, so each line in the loop below
  // ends in a CRLF that find() meets.
  std::string head = c->buf.substr(0, end + 2);
  c->buf.erase(0, end + 4);

  size_t eol = head.find("\r\n");
  std::string reqline = head.substr(0, eol);
  // The first and the last space delimit the target: in "GET / HTTP/1.1" they are at 3 and 5,
  // which leaves one character, "/". A line with a single space has no version and is refused.
  size_t sp1 = reqline.find(' '), sp2 = reqline.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1 || reqline.compare(sp2 + 1, 5, "HTTP/") != 0)
    return -1;
  rec->method = reqline.substr(0, sp1);
  rec->target = reqline.substr(sp1 + 1, sp2 - sp1 - 1);
  rec->headers = head.substr(eol + 2);

  // With no header fields, `at` starts at the end of `head` and the loop does not run.
  for (size_t at = eol + 2; at < head.size();) {
    size_t next = head.find("\r\n", at);
    std::string line = head.substr(at, next - at);
    at = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      return -1;
    rec->fields.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }

  // Transfer-Encoding is looked at first and decides alone; a Content-Length beside it is ignored.
  // Any coding but plain "chunked" is refused, since the end of such a body could not be found.
  const char *te = find_field(*rec, "Transfer-Encoding");
  const char *cl = find_field(*rec, "Content-Length");
  if (te && g_ascii_strcasecmp(te, "chunked") == 0)
    return read_chunked_body(c, &rec->body) ? 1 : -1;
  if (te)
    return -1;
  if (cl) {
    char *stop = nullptr;
    unsigned long long n = g_ascii_strtoull(cl, &stop, 10);
    // The number must fill the whole value, so "12abc" is refused, and so is an empty value.
    if (stop == cl || *stop || n > kMaxBody)
      return -1;
    return take_bytes(c, &rec->body, (size_t)n) ? 1 : -1;
  }
  return 1;
}

const char *reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Compresses in memory. The result is copied out before the streams are released, because the
// memory stream owns the buffer.
std::string gzip_encode(const std::string &in) {
  GZlibCompressor *z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  GOutputStream *mem = g_memory_output_stream_new_resizable();
  GOutputStream *zs = g_converter_output_stream_new(mem, G_CONVERTER(z));
  gsize done = 0;
  g_output_stream_write_all(zs, in.data(), in.size(), &done, nullptr, nullptr);
  g_output_stream_close(zs, nullptr, nullptr);  // flushes the gzip trailer, closes mem
  std::string out((const char *)g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(mem)),
                  g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(mem)));
  g_object_unref(zs);
  g_object_unref(mem);
  g_object_unref(z);
  return out;
}

// Without the brotli library the body comes back unchanged, and send_reply() then leaves out the
// Content-Encoding header.
std::string brotli_encode(const std::string &in) {
#ifdef KX_TEST_HTTP_WITH_BROTLI
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  // The library reports 0 when it cannot give a bound for the size.
  if (size == 0)
    size = in.size() + 1024;
  std::string out(size, '\0');
  // `size` goes in as the room available and comes back as the length written, to which the string
  // is then cut.
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             (const uint8_t *)in.data(), &size, (uint8_t *)&out[0]))
    return in;
  out.resize(size);
  return out;
#else
  return in;
#endif
}

// Whether the route sets this header itself. The colon must follow the name directly, and the
// length test comes first so that h[n] is a character of the string.
int has_header(const Route &r, const char *name) {
  size_t n = strlen(name);
  for (const auto &h : r.headers) {
    if (h.size() > n && h[n] == ':' && g_ascii_strncasecmp(h.c_str(), name, n) == 0)
      return 1;
  }
  return 0;
}

// Sends the body, piece by piece when dripping, as chunks when chunked.
int send_body(Conn *c, const Route &r, const std::string &body, size_t send_len) {
  // Without dripping the whole body is one piece. `drip_bytes` must not be 0, or the loop would
  // not advance; kx_test_http_route() turns 0 into 16. Five bytes in pieces of two go out as 2, 2
  // and 1, with a pause before each.
  size_t piece = r.drip_ms > 0 ? r.drip_bytes : (send_len ? send_len : 1);
  for (size_t at = 0; at < send_len; at += piece) {
    size_t n = send_len - at < piece ? send_len - at : piece;
    if (r.drip_ms > 0 && !pause_ms(c->srv, r.drip_ms))
      return 0;
    if (r.chunked) {
      char size[32];
      // Chunk sizes are in hex: a piece of 16 bytes is announced as "10". The closing chunk of
      // size 0 is left to send_reply(), which omits it for a truncated reply.
      g_snprintf(size, sizeof size, "%zx\r\n", n);
      if (!write_all(c, size, strlen(size)) || !write_all(c, body.data() + at, n) ||
          !write_all(c, "\r\n", 2))
        return 0;
    } else if (!write_all(c, body.data() + at, n)) {
      return 0;
    }
  }
  return 1;
}

// Answers one request; returns 1 when the connection may serve another.
int send_reply(Conn *c, const Record &req, const Route &r, int found) {
  int status = r.status ? r.status : (r.has_location ? 302 : 200);
  if (!found)
    status = 404;
  std::string body = found ? r.body : std::string("not found\n");
  if (found && r.encoding == KX_TEST_HTTP_GZIP)
    body = gzip_encode(body);
  else if (found && r.encoding == KX_TEST_HTTP_BROTLI)
    body = brotli_encode(body);

  const char *conn_hdr = find_field(req, "Connection");
  // After a truncated reply the client still expects the missing bytes, so the connection cannot
  // carry another reply.
  int closing = r.close || r.truncate || (conn_hdr && g_ascii_strcasecmp(conn_hdr, "close") == 0);
  // These replies end with the head. A HEAD reply still gets the Content-Length its body would
  // have had.
  int head_only = req.method == "HEAD" || status == 204 || status == 304;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto &h : r.headers)
    head += h + "\r\n";
  if (r.has_location)
    head += "Location: " + r.location + "\r\n";
  if (found && r.encoding == KX_TEST_HTTP_GZIP)
    head += "Content-Encoding: gzip\r\n";
  if (found && r.encoding == KX_TEST_HTTP_BROTLI && kx_test_http_has_brotli())
    head += "Content-Encoding: br\r\n";
  // The length is taken after encoding, and a route that sets its own Content-Length keeps it,
  // even a wrong one.
  if (r.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (!has_header(r, "Content-Length") && status != 204 && status != 304)
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (closing)
    head += "Connection: close\r\n";
  head += "\r\n";
  if (!write_all(c, head.data(), head.size()))
    return 0;
  if (head_only)
    return !closing;

  // Half of the encoded body: of 9 bytes 4 are sent, while the head has promised 9 (or the closing
  // chunk stays away).
  size_t send_len = r.truncate ? body.size() / 2 : body.size();
  if (!send_body(c, r, body, send_len))
    return 0;
  if (r.chunked && !r.truncate && !write_all(c, "0\r\n\r\n", 5))
    return 0;
  return !closing;
}

// The worker thread of one connection. It owns the reference to `sock` and drops it on each way
// out.
void serve(kx_test_http *srv, GSocketConnection *sock) {
  GSocket *raw = g_socket_connection_get_socket(sock);
  // Applies to each blocking read and write, so it also ends a kept-open connection on which no
  // further request arrives.
  g_socket_set_timeout(raw, (guint)srv->io_timeout_s);
  // Head and body go out in separate writes; without this the body waits
  // for the client's delayed acknowledgement of the head.
  g_socket_set_option(raw, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  GIOStream *io = G_IO_STREAM(sock);
  GIOStream *tls = nullptr;
  if (srv->cert) {
    tls = g_tls_server_connection_new(io, srv->cert, nullptr);
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), srv->cancel, nullptr)) {
      if (tls)
        g_object_unref(tls);
      g_io_stream_close(io, nullptr, nullptr);
      g_object_unref(sock);
      return;
    }
    io = tls;
  }
  Conn c{srv, g_io_stream_get_input_stream(io), g_io_stream_get_output_stream(io), {}};

  for (;;) {
    auto rec = std::make_unique<Record>();
    // Requests are served one after another: the next is not read until this reply has been sent.
    int got = read_request(&c, rec.get());
    if (got == 0)
      break;
    if (got < 0) {
      static const char bad[] =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      write_all(&c, bad, sizeof bad - 1);
      // Closing with unread input resets the connection, which can destroy
      // the answer before the client reads it: end our side, then drain a
      // bounded amount of what the client is still sending.
      if (!tls)
        g_socket_shutdown(raw, FALSE, TRUE, nullptr);
      g_socket_set_timeout(raw, 1);
      c.buf.clear();
      for (size_t drained = 0; drained < 4 * kMaxHead && read_more(&c); c.buf.clear())
        drained += c.buf.size();
      break;
    }
    std::string path = route_path(rec->target);
    Route route;
    int found = 0;
    // `rec` is moved into the list below; this pointer stays good because records are kept until
    // the server is deleted.
    Record *req = rec.get();
    {
      // The route lookup and the record share one lock, so a request that a test can see has
      // already had its route chosen. A path without a route falls back to "*", then to 404.
      std::lock_guard<std::mutex> g(srv->lock);
      auto it = srv->routes.find(path);
      if (it == srv->routes.end())
        it = srv->routes.find("*");
      if (it != srv->routes.end()) {
        route = it->second;
        found = 1;
      }
      req->received_us = g_get_monotonic_time();
      srv->records.push_back(std::move(rec));
      srv->in_flight++;
      if (srv->in_flight > srv->peak_in_flight)
        srv->peak_in_flight = srv->in_flight;
    }
    // The delay runs before the hold, so a reply with both takes its ticket only once the delay is
    // over.
    int ok = (route.delay_ms <= 0 || pause_ms(srv, route.delay_ms)) &&
             (!route.hold || wait_for_release(srv));
    // Counted as answered before the reply goes out, so that a client which
    // has its reply (and sends its next request) never finds it unanswered.
    {
      // Also done when the server is stopping, so in_flight falls once for each time it rose.
      std::lock_guard<std::mutex> g(srv->lock);
      req->answered_us = g_get_monotonic_time();
      srv->in_flight--;
    }
    if (!ok || !send_reply(&c, *req, route, found))
      break;
  }
  // Closes the TLS stream first, while the socket under it is still open.
  g_io_stream_close(io, nullptr, nullptr);
  if (tls) {
    g_io_stream_close(G_IO_STREAM(sock), nullptr, nullptr);
    g_object_unref(tls);
  }
  g_object_unref(sock);
}

// Runs until accepting fails or is cancelled. Each accepted socket passes with its reference to a
// new worker.
void accept_loop(kx_test_http *srv) {
  for (;;) {
    GSocketConnection *sock = g_socket_listener_accept(srv->listener, nullptr, srv->cancel, nullptr);
    if (!sock) {
      // Cancelled (by stop or the lifetime watchdog) or failed: later
      // clients are refused at once instead of waiting in the backlog.
      g_socket_listener_close(srv->listener);
      return;
    }
    std::lock_guard<std::mutex> g(srv->lock);
    // `stopping` is tested and the worker added under one lock, so none can be added after
    // kx_test_http_stop() has set it.
    if (srv->stopping) {
      g_object_unref(sock);
      g_socket_listener_close(srv->listener);
      return;
    }
    srv->connections++;
    // A finished thread stays in the list until kx_test_http_stop() joins it.
    srv->workers.emplace_back(serve, srv, sock);
  }
}

// Waits for a stop or the end of the lifetime and cancels the socket calls in both cases. After
// the lifetime alone `stopping` stays 0, and the records can be read until kx_test_http_stop().
void watch_lifetime(kx_test_http *srv) {
  std::unique_lock<std::mutex> g(srv->lock);
  srv->wake.wait_for(g, std::chrono::milliseconds(srv->lifetime_ms),
                     [srv] { return srv->stopping != 0; });
  g.unlock();
  g_cancellable_cancel(srv->cancel);
}

// The caller must hold the lock, as the list may grow meanwhile. The record found outlasts the
// lock, since none is removed before the server is deleted.
const Record *record_at(kx_test_http *srv, int index) {
  if (!srv || index < 0 || (size_t)index >= srv->records.size())
    return nullptr;
  return srv->records[(size_t)index].get();
}

}  // namespace

// Returns null on failure, having released what was made so far. Options that are missing or not
// positive keep the defaults of the struct.
kx_test_http *kx_test_http_start(const kx_test_http_opts *opts) {
  auto *srv = new kx_test_http;
  if (opts && opts->io_timeout_s > 0)
    srv->io_timeout_s = opts->io_timeout_s;
  if (opts && opts->lifetime_ms > 0)
    srv->lifetime_ms = opts->lifetime_ms;
  // HTTPS needs both files; with just one of them the server speaks plain HTTP.
  if (opts && opts->tls_cert_file && opts->tls_key_file) {
    if (!g_tls_backend_supports_tls(g_tls_backend_get_default())) {
      delete srv;
      return nullptr;
    }
    srv->cert = g_tls_certificate_new_from_files(opts->tls_cert_file, opts->tls_key_file, nullptr);
    if (!srv->cert) {
      delete srv;
      return nullptr;
    }
  }

  srv->listener = g_socket_listener_new();
  const char *host = opts && opts->host ? opts->host : "127.0.0.1";
  // Port 0 lets the system pick a free port; `bound` then tells which one.
  GSocketAddress *addr = g_inet_socket_address_new_from_string(host, 0);
  GSocketAddress *bound = nullptr;
  int ok = g_socket_listener_add_address(srv->listener, addr, G_SOCKET_TYPE_STREAM,
                                         G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  g_object_unref(addr);
  if (!ok) {
    g_object_unref(srv->listener);
    if (srv->cert)
      g_object_unref(srv->cert);
    delete srv;
    return nullptr;
  }
  srv->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  srv->base_url = std::string(srv->cert ? "https" : "http") + "://" + host + ":" + std::to_string(srv->port);
  srv->cancel = g_cancellable_new();
  // The threads start last: all they read without the lock is set by now, and the failure paths
  // above have no thread to join.
  srv->acceptor = std::thread(accept_loop, srv);
  srv->watchdog = std::thread(watch_lifetime, srv);
  return srv;
}

void kx_test_http_stop(kx_test_http *srv) {
  if (!srv)
    return;
  {
    std::lock_guard<std::mutex> g(srv->lock);
    // Set under the lock so that a waiter cannot test its condition just before and then sleep
    // through the notification.
    srv->stopping = 1;
  }
  srv->wake.notify_all();
  // The order matters: the watchdog's cancel is what ends the accept call and the workers' reads,
  // so joining the others first could wait for a long time.
  srv->watchdog.join();  // cancels on its way out
  srv->acceptor.join();
  // No thread is added once the acceptor has returned.
  for (auto &t : srv->workers)
    t.join();
  g_object_unref(srv->listener);
  g_object_unref(srv->cancel);
  if (srv->cert)
    g_object_unref(srv->cert);
  delete srv;
}

// Has no slash at the end, so a path can be appended directly. The pointer is good until the
// server is stopped.
const char *kx_test_http_base_url(kx_test_http *srv) { return srv ? srv->base_url.c_str() : nullptr; }

int kx_test_http_port(kx_test_http *srv) { return srv ? srv->port : 0; }

// Adds a route or replaces the one for the same path. Everything in `reply` is copied, so the
// caller may free it afterwards. `path` is matched without a query.
void kx_test_http_route(kx_test_http *srv, const char *path, const kx_test_http_reply *reply) {
  if (!srv || !path || !reply)
    return;
  Route r;
  r.status = reply->status;
  for (const char *const *h = reply->headers; h && *h; h++)
    r.headers.emplace_back(*h);
  // A generated body wins over a given one.
  if (reply->generated_len > 0) {
    r.body.resize(reply->generated_len);
    for (size_t i = 0; i < reply->generated_len; i++)
      r.body[i] = (char)kx_test_http_pattern_byte(i);
  } else if (reply->body) {
    // A length of 0 means a C string; a body with NUL bytes needs its length given.
    r.body.assign(reply->body, reply->body_len ? reply->body_len : strlen(reply->body));
  }
  if (reply->location) {
    r.location = reply->location;
    r.has_location = 1;
  }
  r.encoding = reply->encoding;
  r.chunked = reply->chunked;
  r.delay_ms = reply->delay_ms;
  r.drip_ms = reply->drip_ms;
  r.drip_bytes = reply->drip_bytes ? reply->drip_bytes : 16;
  r.truncate = reply->truncate;
  r.close = reply->close;
  r.hold = reply->hold;
  std::lock_guard<std::mutex> g(srv->lock);
  srv->routes[path] = std::move(r);
}

// Counts requests as they are recorded, so delayed and held ones are included before their reply.
int kx_test_http_request_count(kx_test_http *srv) {
  if (!srv)
    return 0;
  std::lock_guard<std::mutex> g(srv->lock);
  return (int)srv->records.size();
}

const char *kx_test_http_request_method(kx_test_http *srv, int index) {
  if (!srv)
    return nullptr;
  std::lock_guard<std::mutex> g(srv->lock);
  const Record *r = record_at(srv, index);
  return r ? r->method.c_str() : nullptr;
}

// The target as sent, with its query, or the whole URL for a proxied request; routes are looked up
// by the path alone.
const char *kx_test_http_request_target(kx_test_http *srv, int index) {
  if (!srv)
    return nullptr;
  std::lock_guard<std::mutex> g(srv->lock);
  const Record *r = record_at(srv, index);
  return r ? r->target.c_str() : nullptr;
}

const char *kx_test_http_request_header(kx_test_http *srv, int index, const char *name) {
  if (!srv || !name)
    return nullptr;
  std::lock_guard<std::mutex> g(srv->lock);
  const Record *r = record_at(srv, index);
  return r ? find_field(*r, name) : nullptr;
}

// The raw header lines, each with its CRLF, without the request line.
const char *kx_test_http_request_headers(kx_test_http *srv, int index) {
  if (!srv)
    return nullptr;
  std::lock_guard<std::mutex> g(srv->lock);
  const Record *r = record_at(srv, index);
  return r ? r->headers.c_str() : nullptr;
}

// The body may hold NUL bytes, so its length comes from *len, which is 0 when there is no such
// request.
const char *kx_test_http_request_body(kx_test_http *srv, int index, size_t *len) {
  if (len)
    *len = 0;
  if (!srv)
    return nullptr;
  std::lock_guard<std::mutex> g(srv->lock);
  const Record *r = record_at(srv, index);
  if (!r)
    return nullptr;
  if (len)
    *len = r->body.size();
  return r->body.c_str();
}

// Both times are read under one lock and so belong together. Either pointer may be null;
// answered_us is 0 while the reply is delayed or held.
int kx_test_http_request_times(kx_test_http *srv, int index, int64_t *received_us,
                               int64_t *answered_us) {
  if (!srv)
    return 0;
  std::lock_guard<std::mutex> g(srv->lock);
  const Record *r = record_at(srv, index);
  if (!r)
    return 0;
  if (received_us)
    *received_us = r->received_us;
  if (answered_us)
    *answered_us = r->answered_us;
  return 1;
}

// The most requests that were recorded but not yet answered at one moment; a request stops
// counting just before its reply is written.
int kx_test_http_peak_in_flight(kx_test_http *srv) {
  if (!srv)
    return 0;
  std::lock_guard<std::mutex> g(srv->lock);
  return srv->peak_in_flight;
}

int kx_test_http_held_count(kx_test_http *srv) {
  if (!srv)
    return 0;
  std::lock_guard<std::mutex> g(srv->lock);
  return srv->held;
}

// Returns 1 once at least `count` replies are held at the same time, 0 on timeout. Lets a test be
// sure its requests have arrived before it releases them.
int kx_test_http_wait_held(kx_test_http *srv, int count, int timeout_ms) {
  if (!srv)
    return 0;
  std::unique_lock<std::mutex> g(srv->lock);
  return srv->wake.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [srv, count] { return srv->held >= count; })
             ? 1
             : 0;
}

void kx_test_http_release(kx_test_http *srv, int count) {
  if (!srv)
    return;
  {
    std::lock_guard<std::mutex> g(srv->lock);
    // A negative count frees all tickets given out so far and does not take back an earlier
    // release: with 3 given out, hold_released goes from 1 to 3 but stays at 5.
    if (count < 0)
      srv->hold_released = srv->hold_released > srv->hold_next ? srv->hold_released : srv->hold_next;
    else
      srv->hold_released += count;
  }
  srv->wake.notify_all();
}

// Accepted connections, including those whose TLS handshake fails. Fewer connections than requests
// means that some were reused.
int kx_test_http_connection_count(kx_test_http *srv) {
  if (!srv)
    return 0;
  std::lock_guard<std::mutex> g(srv->lock);
  return srv->connections;
}

// The byte depends on the index alone, so a test can work out what to expect at any offset: 0
// gives 'a', 1 gives 'h', 251 gives 'q'.
unsigned char kx_test_http_pattern_byte(size_t i) {
  // Not periodic at any small power of two, so a dropped or repeated piece
  // of a large body shows up.
  return (unsigned char)('a' + (i * 7 + i / 251) % 26);
}

int kx_test_http_has_brotli(void) {
#ifdef KX_TEST_HTTP_WITH_BROTLI
  return 1;
#else
  return 0;
#endif
}

// Makes a self-signed certificate and its key in a new temporary folder by running openssl, and
// returns null if any step fails. The caller releases the result with kx_test_http_cert_free().
kx_test_http_cert *kx_test_http_make_cert(void) {
  char *dir = g_dir_make_tmp("kx-test-cert-XXXXXX", nullptr);
  if (!dir)
    return nullptr;
  auto *cert = g_new0(kx_test_http_cert, 1);
  cert->dir = dir;
  cert->cert_file = g_build_filename(dir, "cert.pem", nullptr);
  cert->key_file = g_build_filename(dir, "key.pem", nullptr);
  // An EC key is made in milliseconds, unlike RSA.
  const char *argv[] = {"openssl", "req", "-x509", "-newkey", "ec",
                        "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", cert->key_file, "-out", cert->cert_file,
                        "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", nullptr};
  int wait_status = 0;
  gboolean ran = g_spawn_sync(nullptr, (char **)argv, nullptr,
                              (GSpawnFlags)(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, nullptr, &wait_status, nullptr);
  // A started process is not enough: it must also exit with success and leave both files.
  if (!ran || !g_spawn_check_wait_status(wait_status, nullptr) ||
      !g_file_test(cert->cert_file, G_FILE_TEST_EXISTS) ||
      !g_file_test(cert->key_file, G_FILE_TEST_EXISTS)) {
    kx_test_http_cert_free(cert);
    return nullptr;
  }
  return cert;
}

// The files go first, because rmdir removes only an empty folder. It also cleans up after a failed
// run, when a file may not exist.
void kx_test_http_cert_free(kx_test_http_cert *cert) {
  if (!cert)
    return;
  g_unlink(cert->cert_file);
  g_unlink(cert->key_file);
  g_rmdir(cert->dir);
  g_free(cert->cert_file);
  g_free(cert->key_file);
  g_free(cert->dir);
  g_free(cert);
}
