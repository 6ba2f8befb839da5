// A small WebSocket server for network tests, over GIO sockets. It listens
// on 127.0.0.1 (or another loopback address) on a port the system picks and serves each connection on its
// own thread; every read and write gives up after 10 seconds.
//
// Request paths:
//   /echo         the upgrade is answered with 101; messages are echoed
//                 with their type (fragments joined first)
//   /silent       the request is read and never answered
//   /status/NNN   the upgrade is answered with HTTP status NNN
//   /badaccept    as /echo, but the 101 carries a wrong Sec-WebSocket-Accept
//   /noaccept     as /echo, but the 101 carries no Sec-WebSocket-Accept
//   /noupgrade    as /echo, but the 101 carries no Upgrade line, and the text
//                 message "early" follows it at once (as for the three below)
//   /wrongupgrade as /noupgrade, with "Upgrade: h2c"
//   /otherprotocol  as /noupgrade, with "Upgrade: websocket" and
//                 "Sec-WebSocket-Protocol: other" whatever was asked for
//   /extension    as /noupgrade, with "Upgrade: websocket" and
//                 "Sec-WebSocket-Extensions: permessage-deflate"
//
// Text messages beginning "cmd:" on /echo are commands instead:
//   cmd:frag             sends "h\xc3\xa9llo w\xc3\xb6rld" as three text
//                        fragments, split inside the multi-byte characters
//   cmd:ping:PAYLOAD     sends a ping with PAYLOAD
//   cmd:close:CODE:TEXT  sends a close frame with CODE and TEXT (CODE 0: no
//                        payload; CODE -1: a one-byte payload), then waits
//                        for the client's close frame
//   cmd:big:N            sends a binary message of N bytes
//                        (kx_test_ws_pattern_byte) in one frame
//   cmd:badutf8          sends a text frame that is not UTF-8
//   cmd:huge:N[:F]       sends the head of a binary frame declaring N bytes
//                        and only its first 64 KiB (kx_test_ws_pattern_byte);
//                        with F, a first fragment of F bytes goes before it
//                        and the frame is its continuation
// A close frame from the client is recorded and answered with the same
// payload, then the connection is closed.
#pragma once

#include <stddef.h>

#include <string>

struct kx_test_ws;

// Returns owned (free with kx_test_ws_stop), or NULL when no port is bound.
kx_test_ws *kx_test_ws_start(void);
// The same, listening on the IPv4 address `host` (e.g. "127.0.0.2", another
// origin than a page served from 127.0.0.1).
kx_test_ws *kx_test_ws_start_on(const char *host);
// Closes the listener and every connection and joins all threads.
void kx_test_ws_stop(kx_test_ws *server);
// "ws://HOST:PORT" followed by `path`.
std::string kx_test_ws_url(kx_test_ws *server, const char *path);

// What the server saw (last connection that did each thing).
int kx_test_ws_pong_count(kx_test_ws *server);
std::string kx_test_ws_last_pong(kx_test_ws *server);
// Close frame received from the client: 1 when one came; *code gets its
// code (0 for an empty payload), *reason its reason bytes.
int kx_test_ws_client_close(kx_test_ws *server, int *code, std::string *reason);
// A header of the last upgrade request ("" when missing).
std::string kx_test_ws_request_header(kx_test_ws *server, const char *name);
// Connections accepted so far.
int kx_test_ws_connection_count(kx_test_ws *server);

unsigned char kx_test_ws_pattern_byte(size_t i);
