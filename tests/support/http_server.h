// A small HTTP/1.1 server for network tests. It listens on 127.0.0.1 (or
// another loopback address given in its options) only,
// on a port the system picks, answers each request from a table of routes set
// by the test, and records every request it receives. It can speak TLS with a
// certificate made at test time (kx_test_http_make_cert).
//
// Each connection is served on its own thread and is bounded in time: every
// read and write gives up after opts->io_timeout_s, and kx_test_http_stop
// cancels all work in progress and joins every thread. A server that is never
// stopped closes its listener by itself after opts->lifetime_ms.
//
// Connections are kept alive between requests unless the request or the
// reply asks to close. Requests with an unknown path get the reply of the
// path "*" when one is set, else 404. A proxied request (whose target is a
// whole URL) is answered from the route of the URL's path. A TLS handshake
// sent to a plain server closes the connection at once.
//
// Replies may be held until the test releases them (reply.hold), which lets
// a test see exactly how many requests a client has running; every request
// also records when it arrived and when its reply went out.
#ifndef KX_TEST_HTTP_SERVER_H
#define KX_TEST_HTTP_SERVER_H

#include <stddef.h>
#include <stdint.h>

typedef struct kx_test_http kx_test_http;

typedef struct kx_test_http_opts {
  // Both set: the server speaks HTTPS with this PEM certificate and key.
  const char *tls_cert_file;
  const char *tls_key_file;
  // Seconds a read or write may block before the connection is dropped;
  // 0 means 5.
  int io_timeout_s;
  // Milliseconds after which an unstopped server stops accepting and drops
  // its connections; 0 means 60000.
  int lifetime_ms;
  // The loopback address to listen on and to name in the base URL
  // ("127.0.0.2" gives a second origin); NULL means 127.0.0.1.
  const char *host;
} kx_test_http_opts;

typedef enum kx_test_http_encoding {
  KX_TEST_HTTP_IDENTITY = 0,
  KX_TEST_HTTP_GZIP,
  KX_TEST_HTTP_BROTLI,  // only when kx_test_http_has_brotli() is 1
} kx_test_http_encoding;

typedef struct kx_test_http_reply {
  int status;                 // 0 means 200, or 302 when location is set
  const char *const *headers; // NULL-terminated "Name: value" lines, or NULL
  const char *body;           // NULL for none
  size_t body_len;            // 0 with a body means strlen(body)
  size_t generated_len;       // > 0: the body is this many bytes of a fixed
                              // pattern (kx_test_http_pattern_byte)
  const char *location;       // set: a redirect to this URL
  kx_test_http_encoding encoding; // applied to the body; adds Content-Encoding
  int chunked;                // 1: send with Transfer-Encoding: chunked
  int delay_ms;               // wait this long before answering
  int drip_ms;                // pause before each drip_bytes piece of the body
  size_t drip_bytes;          // 0 means 16 (only used with drip_ms)
  int truncate;               // 1: announce the full length, send half of the
                              // (encoded) body, then close the connection
  int close;                  // 1: close the connection after this reply
  int hold;                   // 1: after delay_ms, wait for kx_test_http_release
                              // (or the server's stop) before answering
} kx_test_http_reply;

// Starts a server (opts may be NULL: plain HTTP with the defaults). Returns
// owned (free with kx_test_http_stop), or NULL when the port cannot be bound
// or the TLS certificate cannot be loaded.
kx_test_http *kx_test_http_start(const kx_test_http_opts *opts);

// Stops accepting, cancels every connection, joins all threads and frees the
// server with its request records. NULL does nothing.
void kx_test_http_stop(kx_test_http *srv);

// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"; borrows (valid until
// kx_test_http_stop).
const char *kx_test_http_base_url(kx_test_http *srv);
int kx_test_http_port(kx_test_http *srv);

// Sets the reply for a path (the request target without its query). The
// reply and every string it points to are copied; a later call for the same
// path replaces the earlier one. Safe while requests are being served.
void kx_test_http_route(kx_test_http *srv, const char *path, const kx_test_http_reply *reply);

// The request record, in the order requests were fully received. Index runs
// from 0 to kx_test_http_request_count() - 1; an index out of range gives
// NULL. Strings are borrowed and stay valid until kx_test_http_stop.
int kx_test_http_request_count(kx_test_http *srv);
const char *kx_test_http_request_method(kx_test_http *srv, int index);
const char *kx_test_http_request_target(kx_test_http *srv, int index); // path and query
// The first header of that name (compared without case), value trimmed.
const char *kx_test_http_request_header(kx_test_http *srv, int index, const char *name);
// All header lines as received, each "Name: value\r\n".
const char *kx_test_http_request_headers(kx_test_http *srv, int index);
// The body (decoded from chunked form if it was sent so); *len gets its size.
const char *kx_test_http_request_body(kx_test_http *srv, int index, size_t *len);
// Connections accepted so far (shows whether a client reused one).
int kx_test_http_connection_count(kx_test_http *srv);
// Monotonic times (g_get_monotonic_time) at which request `index` was fully
// received and its reply began to go out (0 before that; a reply given up,
// say at stop, counts as answered then). Both lie inside the client's
// transfer, and the answer time is recorded before the client can have the
// reply. Returns 1, or 0 for an index out of range. Either pointer may be
// NULL.
int kx_test_http_request_times(kx_test_http *srv, int index, int64_t *received_us,
                               int64_t *answered_us);
// Highest number of requests that were received and whose reply had not
// begun at the same time.
int kx_test_http_peak_in_flight(kx_test_http *srv);

// Held replies: the number now waiting; waits up to timeout_ms until at
// least `count` wait (1 when they do, 0 on time-out); lets the `count`
// oldest go (releases beyond those now held let later ones through at
// once; a negative count lets every reply held now go).
int kx_test_http_held_count(kx_test_http *srv);
int kx_test_http_wait_held(kx_test_http *srv, int count, int timeout_ms);
void kx_test_http_release(kx_test_http *srv, int count);

// Byte i of a generated body.
unsigned char kx_test_http_pattern_byte(size_t i);
// 1 when the server was built with a Brotli encoder, else 0.
int kx_test_http_has_brotli(void);

typedef struct kx_test_http_cert {
  char *dir;       // temporary folder holding both files
  char *cert_file; // PEM certificate for CN=localhost, SAN localhost, 127.0.0.1
  char *key_file;  // PEM private key
} kx_test_http_cert;

// Makes a self-signed certificate with the openssl command in a new temporary
// folder. Returns owned (free with kx_test_http_cert_free, which also deletes
// the folder), or NULL when openssl is missing or fails. A client trusts the
// server by taking cert_file as its CA bundle (CURL_CA_BUNDLE for libcurl).
kx_test_http_cert *kx_test_http_make_cert(void);
void kx_test_http_cert_free(kx_test_http_cert *cert);

#endif
