// The WebSocket client: one connection per socket on libcurl's WebSocket
// support in connect-only mode, driven by a "kx-ws" thread of its own. The
// owner's thread queues messages and close requests; events go back to the
// owner's main context as idle callbacks and never run once the owner has
// let go of the socket.
//
// The worker sleeps in poll() on the connection's socket and on an eventfd
// that the owner's calls write to, so a queued message or a close request
// wakes it at once and an idle connection costs no CPU.
//
// The owner never waits for the worker: kx_ws_free only raises flags and
// wakes it (during the handshake the worker notices them at libcurl's next
// progress report), and it then ends by itself.
//
// A network shutdown does wait: the workers read the CA bundle, the proxy
// settings and libcurl's global state that it frees, so it stops every
// worker the same way (the connection is dropped and the socket closes
// with 1006) and joins its thread first. From then until the next
// kx_net_init no worker starts.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>

#include <curl/curl.h>

#include "core/kx_core.h"
#include "net/net_internal.h"

#define KX_WS_READ_CHUNK 8192
// A frame that cannot be sent for this long is dropped.
#define KX_WS_SEND_STALL_MS 10000

static gint g_ws_workers = 0;
static gint g_handshake_ms = 15000;

// The sockets whose workers run, for a shutdown to stop and join. A worker
// that ends takes its socket out and lets go of its thread, unless a
// shutdown took the list: that one joins the thread.
static GMutex g_live_lock;
static GPtrArray *g_live = NULL;  // kx_ws*, each with its worker's thread
static int g_live_closed = 0;     // a shutdown began; no worker starts

enum kx_ws_item_kind : int32_t { KX_WS_ITEM_TEXT = 0, KX_WS_ITEM_BINARY = 1, KX_WS_ITEM_CLOSE = 2 };

struct kx_ws_send_item {
  kx_ws_item_kind kind;
  GBytes *bytes;  // payload, or the close reason
  int code;       // close code
};

struct kx_ws {
  gint refs;
  char *url;
  char *origin;
  char **subprotocols;
  kx_ws_callbacks callbacks;
  void *user_data;
  GMainContext *context;  // owner's context, where events run
  GThread *thread;        // the worker, under g_live_lock
  GMutex lock;
  int wake_fd;   // eventfd: written by the owner's calls, read by the worker
  GQueue queue;  // of kx_ws_send_item
  gint state;
  gint close_requested;
  gint detached;
  GByteArray *message;
  int message_kind;  // 1 text, 2 binary
  int in_message;
  int handshake_done;
  gint64 handshake_deadline;  // monotonic microseconds
  // What the handshake's answer said (its last response, when a proxy
  // answered first): each value NULL when the line was missing.
  char *accept;      // Sec-WebSocket-Accept (the last one seen)
  char *upgrade;     // Upgrade
  char *protocol;    // Sec-WebSocket-Protocol (the last one seen)
  int protocol_lines;  // Sec-WebSocket-Protocol lines seen
  int extension_named;  // 1 when a Sec-WebSocket-Extensions line named one
};

static void item_free(gpointer data) {
  kx_ws_send_item *item = (kx_ws_send_item *)data;
  if (item->bytes) g_bytes_unref(item->bytes);
  g_free(item);
}

static void ws_unref(kx_ws *ws) {
  if (!g_atomic_int_dec_and_test(&ws->refs)) return;
  g_free(ws->url);
  g_free(ws->origin);
  g_free(ws->accept);
  g_free(ws->upgrade);
  g_free(ws->protocol);
  g_strfreev(ws->subprotocols);
  g_queue_clear_full(&ws->queue, item_free);
  g_byte_array_unref(ws->message);
  g_mutex_clear(&ws->lock);
  if (ws->wake_fd >= 0) close(ws->wake_fd);
  g_main_context_unref(ws->context);
  g_free(ws);
}

int kx_ws_available(void) {
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  for (const char *const *p = info ? info->protocols : NULL; p && *p; p++)
    if (g_ascii_strcasecmp(*p, "ws") == 0 || g_ascii_strcasecmp(*p, "wss") == 0) return 1;
  return 0;
}

int kx_ws_state_get(const kx_ws *ws) {
  return ws ? g_atomic_int_get(&((kx_ws *)ws)->state) : KX_WS_CLOSED;
}

void kx_ws_set_handshake_timeout_ms(int ms) { g_atomic_int_set(&g_handshake_ms, ms > 0 ? ms : 15000); }

int kx_ws_workers_running(void) { return g_atomic_int_get(&g_ws_workers); }

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

enum kx_ws_event_kind : int32_t {
  KX_WS_EV_OPEN = 0,
  KX_WS_EV_TEXT,
  KX_WS_EV_BINARY,
  KX_WS_EV_CLOSE,
  KX_WS_EV_ERROR,
};

struct kx_ws_event {
  kx_ws *ws;
  kx_ws_event_kind kind;
  GByteArray *bytes;  // message, or the NUL-terminated text of close and error
  int code;
  int clean;
};

static gboolean run_event(gpointer data) {
  kx_ws_event *ev = (kx_ws_event *)data;
  kx_ws *ws = ev->ws;
  const kx_ws_callbacks *cb = &ws->callbacks;
  if (!g_atomic_int_get(&ws->detached)) {
    switch (ev->kind) {
      case KX_WS_EV_OPEN:
        if (cb->on_open) cb->on_open(ws->user_data);
        break;
      case KX_WS_EV_TEXT:
        if (cb->on_text) cb->on_text((const char *)ev->bytes->data, ev->bytes->len - 1, ws->user_data);
        break;
      case KX_WS_EV_BINARY:
        if (cb->on_binary) cb->on_binary(ev->bytes->data, ev->bytes->len, ws->user_data);
        break;
      case KX_WS_EV_CLOSE:
        if (cb->on_close) cb->on_close(ev->code, (const char *)ev->bytes->data, ev->clean, ws->user_data);
        break;
      case KX_WS_EV_ERROR:
        if (cb->on_error) cb->on_error((const char *)ev->bytes->data, ws->user_data);
        break;
    }
  }
  if (ev->bytes) g_byte_array_unref(ev->bytes);
  ws_unref(ws);
  g_free(ev);
  return G_SOURCE_REMOVE;
}

// Posts an event carrying `length` bytes of `data` (text kinds get a NUL
// after them). Nothing is posted once the owner has detached.
static void post(kx_ws *ws, kx_ws_event_kind kind, const void *data, size_t length, int code, int clean) {
  if (g_atomic_int_get(&ws->detached)) return;
  kx_ws_event *ev = g_new0(kx_ws_event, 1);
  ev->ws = ws;
  ev->kind = kind;
  ev->code = code;
  ev->clean = clean;
  ev->bytes = g_byte_array_sized_new((guint)length + 1);
  if (length) g_byte_array_append(ev->bytes, (const guint8 *)data, (guint)length);
  if (kind != KX_WS_EV_BINARY) g_byte_array_append(ev->bytes, (const guint8 *)"", 1);
  g_atomic_int_inc(&ws->refs);
  GSource *source = g_idle_source_new();
  g_source_set_callback(source, run_event, ev, NULL);
  g_source_attach(source, ws->context);
  g_source_unref(source);
}

static void post_text(kx_ws *ws, kx_ws_event_kind kind, const char *text, int code, int clean) {
  post(ws, kind, text, text ? strlen(text) : 0, code, clean);
}

// ---------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------

static int stop_asked(kx_ws *ws) { return g_atomic_int_get(&ws->close_requested); }

// Wakes the worker; called after the queue or the flags changed.
static void wake_worker(kx_ws *ws) {
  uint64_t one = 1;
  while (write(ws->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Clears the wake-up count. The worker looks at the queue and the flags
// again after every wait, so nothing written before this is missed.
static void drain_wake(kx_ws *ws) {
  uint64_t count;
  while (read(ws->wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// Sleeps until `sock` is ready for `events`, the owner wakes the worker, or
// `timeout_ms` passes (-1: no limit). Returns 1 when the socket is ready.
// Without a socket the wait is cut to 10 ms, so the worker still polls
// libcurl.
static int wait_socket(kx_ws *ws, curl_socket_t sock, short events, int timeout_ms) {
  struct pollfd fds[2] = {{ws->wake_fd, POLLIN, 0}, {(int)sock, events, 0}};
  if (sock == CURL_SOCKET_BAD && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;
  int n = poll(fds, sock == CURL_SOCKET_BAD ? 1 : 2, timeout_ms);
  if (n > 0 && (fds[0].revents & POLLIN)) drain_wake(ws);
  return n > 0 && sock != CURL_SOCKET_BAD && fds[1].revents != 0;
}

// Ends a blocked handshake when the owner lets go or the time is up.
static int handshake_progress(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  kx_ws *ws = (kx_ws *)data;
  if (ws->handshake_done) return 0;
  return stop_asked(ws) || g_get_monotonic_time() > ws->handshake_deadline ? 1 : 0;
}

// Sends one whole frame. A message frame stops early when close is
// requested; failures drop the rest silently.
static void send_frame(kx_ws *ws, CURL *h, curl_socket_t sock, const void *data, size_t length,
                       unsigned flags) {
  const char *p = (const char *)data;
  size_t offset = 0;
  int message = (flags & (CURLWS_TEXT | CURLWS_BINARY)) != 0;
  gint64 stall_end = g_get_monotonic_time() + KX_WS_SEND_STALL_MS * G_TIME_SPAN_MILLISECOND;
  for (;;) {
    if (message && stop_asked(ws)) return;
    size_t sent = 0;
    CURLcode rc = curl_ws_send(h, p + offset, length - offset, &sent, 0, flags);
    offset += sent;
    if (rc == CURLE_OK && offset >= length) return;
    if (rc != CURLE_OK && rc != CURLE_AGAIN) return;
    gint64 now = g_get_monotonic_time();
    if (sent) stall_end = now + KX_WS_SEND_STALL_MS * G_TIME_SPAN_MILLISECOND;
    if (now >= stall_end) return;
    // The socket's send buffer is full: sleep until it drains.
    wait_socket(ws, sock, POLLOUT, (int)((stall_end - now) / G_TIME_SPAN_MILLISECOND) + 1);
  }
}

static void send_close(kx_ws *ws, CURL *h, curl_socket_t sock, int code, const char *reason,
                       size_t reason_len) {
  guint8 payload[125];
  size_t n = 0;
  if (code > 0) {
    payload[0] = (guint8)((code >> 8) & 0xff);
    payload[1] = (guint8)(code & 0xff);
    // Cut to 123 bytes at a character boundary, so the reason stays UTF-8.
    size_t cut = MIN(reason_len, (size_t)123);
    while (cut > 0 && cut < reason_len && ((guint8)reason[cut] & 0xC0) == 0x80) cut--;
    if (cut) memcpy(payload + 2, reason, cut);
    n = 2 + cut;
  }
  send_frame(ws, h, sock, payload, n, CURLWS_CLOSE);
}

static int echoed_close_code(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF);
// NUL is a valid character here.
static int valid_utf8(const guint8 *s, size_t n) {
  size_t i = 0;
  while (i < n) {
    guint8 c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    int len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (i + (size_t)len > n) return 0;
    for (int k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return 0;
    i += (size_t)len;
  }
  return 1;
}

struct kx_ws_ending {
  int code;
  std::string reason;
  int clean;
};

// Ends the connection from our side with a protocol close code.
static void fail_with(kx_ws *ws, CURL *h, curl_socket_t sock, int code, const char *reason,
                      kx_ws_ending *end) {
  g_byte_array_set_size(ws->message, 0);
  ws->in_message = 0;
  g_atomic_int_set(&ws->state, KX_WS_CLOSING);
  send_close(ws, h, sock, code, reason, strlen(reason));
  end->code = code;
  end->reason = reason;
  end->clean = 0;
}

// Handles one piece of a data frame. Returns 0 when the connection ends.
static int take_data(kx_ws *ws, CURL *h, curl_socket_t sock, const guint8 *data, size_t n,
                     const struct curl_ws_frame *meta, kx_ws_ending *end) {
  int kind = meta->flags & CURLWS_TEXT ? 1 : meta->flags & CURLWS_BINARY ? 2 : 0;
  if (!ws->in_message) {
    if (!kind || meta->offset != 0) return 1;
    ws->in_message = 1;
    ws->message_kind = kind;
    g_byte_array_set_size(ws->message, 0);
  }
  // The frame's declared length counts, not only what arrived of it: a
  // frame that would take the message past the cap closes the connection
  // before any of it is kept.
  if ((uint64_t)ws->message->len + n > KX_WS_MESSAGE_CAP ||
      (uint64_t)meta->bytesleft > KX_WS_MESSAGE_CAP - ws->message->len - n) {
    fail_with(ws, h, sock, 1009, "message too big", end);
    return 0;
  }
  if (n) g_byte_array_append(ws->message, data, (guint)n);
  if ((meta->flags & CURLWS_CONT) || meta->bytesleft > 0) return 1;
  if (ws->message_kind == 1 && !valid_utf8(ws->message->data, ws->message->len)) {
    fail_with(ws, h, sock, 1007, "invalid utf-8", end);
    return 0;
  }
  post(ws, ws->message_kind == 1 ? KX_WS_EV_TEXT : KX_WS_EV_BINARY, ws->message->data,
       ws->message->len, 0, 0);
  g_byte_array_set_size(ws->message, 0);
  ws->in_message = 0;
  return 1;
}

static void message_loop(kx_ws *ws, CURL *h, kx_ws_ending *end) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK) sock = CURL_SOCKET_BAD;
  guint8 *buf = (guint8 *)g_malloc(KX_WS_READ_CHUNK);
  for (;;) {
    g_mutex_lock(&ws->lock);
    kx_ws_send_item *item = (kx_ws_send_item *)g_queue_pop_head(&ws->queue);
    g_mutex_unlock(&ws->lock);
    if (item && item->kind == KX_WS_ITEM_CLOSE) {
      gsize len = 0;
      const char *reason = item->bytes ? (const char *)g_bytes_get_data(item->bytes, &len) : "";
      end->code = item->code;
      end->reason.assign(reason ? reason : "", len);
      end->clean = 1;
      g_atomic_int_set(&ws->state, KX_WS_CLOSING);
      send_close(ws, h, sock, item->code, reason, len);
      item_free(item);
      break;
    }
    if (item) {
      if (!stop_asked(ws)) {
        gsize len = 0;
        const void *data = g_bytes_get_data(item->bytes, &len);
        send_frame(ws, h, sock, data, len,
                   item->kind == KX_WS_ITEM_TEXT ? CURLWS_TEXT : CURLWS_BINARY);
      }
      item_free(item);
      if (stop_asked(ws)) break;
      continue;
    }
    size_t n = 0;
    const struct curl_ws_frame *meta = NULL;
    CURLcode rc = curl_ws_recv(h, buf, KX_WS_READ_CHUNK, &n, &meta);
    if (rc == CURLE_AGAIN) {
      // Nothing to read and nothing queued: sleep until either changes.
      g_mutex_lock(&ws->lock);
      int idle = g_queue_is_empty(&ws->queue) && !stop_asked(ws);
      g_mutex_unlock(&ws->lock);
      if (idle) wait_socket(ws, sock, POLLIN, -1);
      if (stop_asked(ws)) break;
      continue;
    }
    if (rc != CURLE_OK || !meta) {
      const char *text = curl_easy_strerror(rc);
      post_text(ws, KX_WS_EV_ERROR, text, 0, 0);
      end->reason = text;
      break;
    }
    if (meta->flags & CURLWS_CLOSE) {
      int code = n == 0 ? 1005 : n == 1 ? 1002 : n > 125 ? 1005 : (buf[0] << 8) | buf[1];
      if (n >= 2 && n <= 125) end->reason.assign((const char *)buf + 2, n - 2);
      end->code = code;
      end->clean = 1;
      g_atomic_int_set(&ws->state, KX_WS_CLOSING);
      send_close(ws, h, sock, echoed_close_code(code) ? code : 0, "", 0);
      break;
    }
    if (meta->flags & CURLWS_PING) {
      send_frame(ws, h, sock, buf, MIN(n, (size_t)125), CURLWS_PONG);
    } else if (meta->flags & (CURLWS_TEXT | CURLWS_BINARY | CURLWS_CONT)) {
      if (!take_data(ws, h, sock, buf, n, meta, end)) break;
    }
    if (stop_asked(ws)) break;
  }
  g_free(buf);
}

static const char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The Sec-WebSocket-Accept a server that read `key` answers with: the
// Base64 of the SHA-1 of the key and the protocol's GUID. Returns owned.
static char *expected_accept(const char *key) {
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sum, (const guchar *)key, (gssize)strlen(key));
  g_checksum_update(sum, (const guchar *)kWsGuid, (gssize)strlen(kWsGuid));
  guint8 digest[20];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  return g_base64_encode(digest, length);
}

// When the header line `line` (`len` bytes, with its line end) is `name`
// (with its colon), replaces *value with a copy of the line's value without
// the blanks around it and returns 1; otherwise returns 0.
static int take_header(const char *line, size_t len, const char *name, char **value) {
  size_t name_len = strlen(name);
  if (len < name_len || g_ascii_strncasecmp(line, name, name_len) != 0) return 0;
  const char *v = line + name_len, *end = line + len;
  while (v < end && (*v == ' ' || *v == '\t')) v++;
  while (end > v && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
    end--;
  g_free(*value);
  *value = g_strndup(v, (size_t)(end - v));
  return 1;
}

// Keeps the handshake answer's lines that the opening checks. A status line
// starts a new response (one from a proxy comes first): only the last
// response's lines count.
static size_t handshake_header_cb(char *line, size_t size, size_t count, void *data) {
  kx_ws *ws = (kx_ws *)data;
  size_t len;
  if (__builtin_mul_overflow(size, count, &len)) return 0;
  if (len >= 5 && strncmp(line, "HTTP/", 5) == 0) {
    g_clear_pointer(&ws->accept, g_free);
    g_clear_pointer(&ws->upgrade, g_free);
    g_clear_pointer(&ws->protocol, g_free);
    ws->protocol_lines = 0;
    ws->extension_named = 0;
    return len;
  }
  take_header(line, len, "Sec-WebSocket-Accept:", &ws->accept);
  take_header(line, len, "Upgrade:", &ws->upgrade);
  if (take_header(line, len, "Sec-WebSocket-Protocol:", &ws->protocol)) ws->protocol_lines++;
  char *extensions = NULL;
  if (take_header(line, len, "Sec-WebSocket-Extensions:", &extensions) && *extensions)
    ws->extension_named = 1;
  g_free(extensions);
  return len;
}

// Why the 101 answer is not a WebSocket opening for this socket, as the
// error text; NULL when it is. A server that did not read our key is not
// speaking WebSocket to us (a cache or a plain HTTP server that answered
// 101); one that names a subprotocol the page did not ask for, or an
// extension we did not offer, would have us read its frames by rules the
// page never agreed to. Either way nothing it sends is taken as messages.
static const char *handshake_refusal(const kx_ws *ws, const char *want_accept) {
  if (!ws->accept) return "WebSocket handshake failed (no Sec-WebSocket-Accept)";
  if (strcmp(ws->accept, want_accept) != 0)
    return "WebSocket handshake failed (wrong Sec-WebSocket-Accept)";
  if (!ws->upgrade || g_ascii_strcasecmp(ws->upgrade, "websocket") != 0)
    return "WebSocket handshake failed (no Upgrade: websocket)";
  // No extension is ever offered.
  if (ws->extension_named)
    return "WebSocket handshake failed (extension not offered)";
  if (ws->protocol_lines > 1) return "WebSocket handshake failed (subprotocol not asked for)";
  if (ws->protocol && *ws->protocol) {
    int asked = 0;
    for (char **p = ws->subprotocols; p && *p && !asked; p++) asked = strcmp(*p, ws->protocol) == 0;
    if (!asked) return "WebSocket handshake failed (subprotocol not asked for)";
  }
  return NULL;
}

// `key` is the handshake's Sec-WebSocket-Key, made here (libcurl sends a
// caller's key in place of its own) so that the answer can be checked.
static curl_slist *handshake_headers(kx_ws *ws, const char *key) {
  curl_slist *list = NULL;
  char *key_line = g_strdup_printf("Sec-WebSocket-Key: %s", key);
  list = curl_slist_append(list, key_line);
  g_free(key_line);
  if (ws->origin && *ws->origin && !strpbrk(ws->origin, "\r\n")) {
    char *line = g_strdup_printf("Origin: %s", ws->origin);
    list = curl_slist_append(list, line);
    g_free(line);
  }
  if (ws->subprotocols && ws->subprotocols[0]) {
    char *joined = g_strjoinv(", ", ws->subprotocols);
    if (!strpbrk(joined, "\r\n")) {
      char *line = g_strdup_printf("Sec-WebSocket-Protocol: %s", joined);
      list = curl_slist_append(list, line);
      g_free(line);
    }
    g_free(joined);
  }
  return list;
}

// The proxy of the matching http(s) URL, so that ws: and wss: follow the
// same settings as page loads.
static char *proxy_for(const char *url) {
  char *http_form = NULL;
  if (g_ascii_strncasecmp(url, "wss:", 4) == 0)
    http_form = g_strconcat("https:", url + 4, NULL);
  else if (g_ascii_strncasecmp(url, "ws:", 3) == 0)
    http_form = g_strconcat("http:", url + 3, NULL);
  char *proxy = kx_net_pick_configured_proxy(http_form ? http_form : url);
  g_free(http_form);
  return proxy;
}

static void finish_closed(kx_ws *ws, int code, const char *reason, int clean) {
  g_atomic_int_set(&ws->state, KX_WS_CLOSED);
  post_text(ws, KX_WS_EV_CLOSE, reason ? reason : "", code, clean);
}

// The worker's last step: off the list of running workers, then its
// reference to the socket.
static void worker_end(kx_ws *ws) {
  g_mutex_lock(&g_live_lock);
  if (g_live && g_ptr_array_remove_fast(g_live, ws)) g_thread_unref(ws->thread);
  g_mutex_unlock(&g_live_lock);
  g_atomic_int_add(&g_ws_workers, -1);
  ws_unref(ws);
}

static gpointer ws_worker(gpointer data) {
  kx_ws *ws = (kx_ws *)data;
  // Only ws: and wss: URLs are handed to libcurl, which would guess a
  // scheme for any other text.
  int ws_scheme = g_ascii_strncasecmp(ws->url, "ws://", 5) == 0 ||
                  g_ascii_strncasecmp(ws->url, "wss://", 6) == 0;
  if (ws_scheme) kx_net_curl_ready();
  CURL *h = ws_scheme ? curl_easy_init() : NULL;
  if (!h) {
    const char *text = ws_scheme ? "curl init failed" : "WebSocket URL must use ws: or wss:";
    post_text(ws, KX_WS_EV_ERROR, text, 0, 0);
    finish_closed(ws, 1006, ws_scheme ? "init failed" : text, 0);
    kx_net_thread_release_tls();
    worker_end(ws);
    return NULL;
  }
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = 0;
  guint8 nonce[16];
  if (!kx_security_csprng_fill(nonce, sizeof nonce)) {
    for (guint8 &b : nonce) b = (guint8)g_random_int_range(0, 256);
  }
  char *key = g_base64_encode(nonce, sizeof nonce);
  char *want_accept = expected_accept(key);
  curl_slist *headers = handshake_headers(ws, key);
  g_free(key);
  char *proxy = proxy_for(ws->url);
  const kx_config *c = kx_config_get();
  char *no_proxy = c ? kx_config_dup_string(&c->no_proxy) : NULL;
  ws->handshake_deadline = g_get_monotonic_time() + (gint64)g_atomic_int_get(&g_handshake_ms) * 1000;

  curl_easy_setopt(h, CURLOPT_URL, ws->url);
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ws,wss");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kx_net_builtin_user_agent());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (kx_net_ca_bundle()) curl_easy_setopt(h, CURLOPT_CAINFO, kx_net_ca_bundle());
  if (proxy && *proxy) curl_easy_setopt(h, CURLOPT_PROXY, proxy);
  if (no_proxy && *no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  // Pings are answered by the message loop, once each.
  curl_easy_setopt(h, CURLOPT_WS_OPTIONS, (long)CURLWS_NOAUTOPONG);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, handshake_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, ws);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, handshake_header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, ws);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  ws->handshake_done = 1;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (stop_asked(ws)) {
    finish_closed(ws, 1006, "aborted", 0);
  } else if (status != 0 && status != 101) {
    char *text = g_strdup_printf("WebSocket handshake failed (HTTP %ld)", status);
    post_text(ws, KX_WS_EV_ERROR, text, 0, 0);
    finish_closed(ws, 1006, text, 0);
    g_free(text);
  } else if (rc != CURLE_OK) {
    char *text = rc == CURLE_ABORTED_BY_CALLBACK ? g_strdup("WebSocket handshake timed out")
                                                 : g_strdup(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    char *masked = kx_net_mask_proxy_in(text, proxy);
    post_text(ws, KX_WS_EV_ERROR, masked, 0, 0);
    finish_closed(ws, 1006, masked, 0);
    g_free(masked);
    g_free(text);
  } else if (const char *text = handshake_refusal(ws, want_accept)) {
    post_text(ws, KX_WS_EV_ERROR, text, 0, 0);
    finish_closed(ws, 1006, text, 0);
  } else {
    // A close asked for while connecting is sent first thing by the loop.
    if (g_atomic_int_compare_and_exchange(&ws->state, KX_WS_CONNECTING, KX_WS_OPEN))
      post(ws, KX_WS_EV_OPEN, NULL, 0, 0, 0);
    kx_ws_ending end = {1006, "", 0};
    message_loop(ws, h, &end);
    finish_closed(ws, end.code, end.reason.c_str(), end.clean);
  }
  curl_easy_cleanup(h);
  kx_net_thread_release_tls();
  curl_slist_free_all(headers);
  g_free(want_accept);
  g_free(proxy);
  g_free(no_proxy);
  worker_end(ws);
  return NULL;
}

// ---------------------------------------------------------------------------
// Owner's calls
// ---------------------------------------------------------------------------

kx_ws *kx_ws_new(const char *url, const char *origin, const char *const *subprotocols,
                 const kx_ws_callbacks *callbacks, void *user_data) {
  g_return_val_if_fail(url != NULL, NULL);
  if (!kx_ws_available()) return NULL;
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return NULL;
  kx_ws *ws = g_new0(kx_ws, 1);
  ws->wake_fd = wake_fd;
  ws->refs = 2;  // the owner and the worker
  ws->url = g_strdup(url);
  ws->origin = g_strdup(origin);
  if (subprotocols && subprotocols[0]) ws->subprotocols = g_strdupv((char **)subprotocols);
  if (callbacks) ws->callbacks = *callbacks;
  ws->user_data = user_data;
  ws->context = g_main_context_ref_thread_default();
  g_mutex_init(&ws->lock);
  g_queue_init(&ws->queue);
  ws->state = KX_WS_CONNECTING;
  ws->message = g_byte_array_new();
  // Under the lock, so that the worker, which takes it when it ends, finds
  // itself on the list.
  g_mutex_lock(&g_live_lock);
  int closed = g_live_closed;
  GThread *thread = NULL;
  if (!closed) {
    g_atomic_int_inc(&g_ws_workers);
    thread = g_thread_try_new("kx-ws", ws_worker, ws, NULL);
    if (thread) {
      ws->thread = thread;
      if (!g_live) g_live = g_ptr_array_new();
      g_ptr_array_add(g_live, ws);
    } else {
      g_atomic_int_add(&g_ws_workers, -1);
    }
  }
  g_mutex_unlock(&g_live_lock);
  if (!thread) {
    // No worker: the socket fails like a connection that could not start.
    const char *text = closed ? "network is shut down" : "thread start failed";
    post_text(ws, KX_WS_EV_ERROR, text, 0, 0);
    finish_closed(ws, 1006, text, 0);
    ws_unref(ws);
  }
  return ws;
}

static int enqueue(kx_ws *ws, kx_ws_item_kind kind, const void *bytes, size_t length) {
  if (!ws) return 0;
  int state = g_atomic_int_get(&ws->state);
  if (state >= KX_WS_CLOSING || length > KX_WS_MESSAGE_CAP) return 0;
  kx_ws_send_item *item = g_new0(kx_ws_send_item, 1);
  item->kind = kind;
  item->bytes = g_bytes_new(bytes, length);
  g_mutex_lock(&ws->lock);
  g_queue_push_tail(&ws->queue, item);
  g_mutex_unlock(&ws->lock);
  wake_worker(ws);
  return 1;
}

int kx_ws_send_text(kx_ws *ws, const char *bytes, size_t length) {
  return enqueue(ws, KX_WS_ITEM_TEXT, bytes, length);
}

int kx_ws_send_binary(kx_ws *ws, const void *bytes, size_t length) {
  return enqueue(ws, KX_WS_ITEM_BINARY, bytes, length);
}

void kx_ws_close(kx_ws *ws, int code, const char *reason) {
  if (!ws) return;
  g_mutex_lock(&ws->lock);
  int state = g_atomic_int_get(&ws->state);
  if ((state == KX_WS_CONNECTING || state == KX_WS_OPEN) &&
      g_atomic_int_compare_and_exchange(&ws->state, state, KX_WS_CLOSING)) {
    kx_ws_send_item *item = g_new0(kx_ws_send_item, 1);
    item->kind = KX_WS_ITEM_CLOSE;
    item->code = code < 1 ? 1000 : code;
    item->bytes = g_bytes_new(reason ? reason : "", reason ? strlen(reason) : 0);
    g_queue_push_tail(&ws->queue, item);
  }
  g_mutex_unlock(&ws->lock);
  wake_worker(ws);
}

void kx_ws_free(kx_ws *ws) {
  if (!ws) return;
  g_atomic_int_set(&ws->detached, 1);
  g_atomic_int_set(&ws->close_requested, 1);
  wake_worker(ws);
  ws_unref(ws);
}

// ---------------------------------------------------------------------------
// Network shutdown
// ---------------------------------------------------------------------------

void kx_ws_workers_stop(void) {
  g_mutex_lock(&g_live_lock);
  g_live_closed = 1;
  GPtrArray *threads = g_ptr_array_new();
  for (guint i = 0; g_live && i < g_live->len; i++) {
    kx_ws *ws = (kx_ws *)g_live->pdata[i];
    g_atomic_int_set(&ws->close_requested, 1);
    wake_worker(ws);
    g_ptr_array_add(threads, ws->thread);
  }
  // The workers no longer find themselves on the list: their threads are
  // joined here. Past this lock nothing here touches their sockets.
  g_clear_pointer(&g_live, g_ptr_array_unref);
  g_mutex_unlock(&g_live_lock);
  for (guint i = 0; i < threads->len; i++) g_thread_join((GThread *)threads->pdata[i]);
  g_ptr_array_unref(threads);
}

void kx_ws_workers_resume(void) {
  g_mutex_lock(&g_live_lock);
  g_live_closed = 0;
  g_mutex_unlock(&g_live_lock);
}
