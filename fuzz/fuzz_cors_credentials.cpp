// The CORS decision with credentials, end to end: a page at
// http://fuzz.test/ asks a server of another origin (127.0.0.1, a server
// of this target) for an answer in CORS mode, through the request routine.
// The first byte chooses the credentials mode (include, same-origin,
// omit), the method and whether the request carries a header a form could
// not send; the next two choose the statuses of the preflight's answer and
// of the answer; the rest is the preflight answer's header lines, a NUL,
// and the answer's header lines, where "@ORIGIN@" stands for the Origin
// the request sent. Nothing leaves the machine: any other host a redirect
// names is refused at once.
//
// Checks, as the routine and the response's facts promise (net/kx_net.h):
// a refused preflight ends the request before it is sent, with status 0
// and no body; a preflight that let a request with credentials through
// agreed to them; what the page may read (kx_response_readable) was opened
// by the answer (its Access-Control-Allow-Origin, with credentials the
// origin itself and Access-Control-Allow-Credentials: true); a request
// without credentials is not credentialed and one with them is; the
// response's chain facts decide the same, and without CORS open nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/no_network.h"
#include "fuzz/ws_server.h"
#include "net/kx_net.h"

namespace {

const char kPage[] = "http://fuzz.test/page.html";
const char kOrigin[] = "http://fuzz.test";

int g_listener = -1;
int g_port = 0;
GMutex g_lock;
std::string g_preflight, g_answer;  // what the next requests are answered
int g_preflight_status = 204, g_answer_status = 200;
int g_options_seen = 0, g_requests_seen = 0;

// A header block of `lines` (LF-separated, CRs and other control bytes
// dropped), "@ORIGIN@" replaced by `origin`.
std::string header_block(const std::string &lines, const std::string &origin) {
  std::string out, line;
  for (size_t i = 0; i <= lines.size(); i++) {
    char c = i < lines.size() ? lines[i] : '\n';
    if (c == '\n') {
      for (size_t at = line.find("@ORIGIN@"); at != std::string::npos;
           at = line.find("@ORIGIN@", at + origin.size()))
        line.replace(at, 8, origin);
      if (!line.empty()) out += line + "\r\n";
      line.clear();
    } else if ((unsigned char)c >= 0x20 || c == '\t') {
      line += c;
    }
  }
  return out;
}

std::string header_value(const std::string &head, const char *name) {
  size_t at = 0, n = strlen(name);
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) break;
    if (end - at > n && g_ascii_strncasecmp(head.c_str() + at, name, n) == 0 && head[at + n] == ':') {
      std::string v = head.substr(at + n + 1, end - at - n - 1);
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
    at = end + 2;
  }
  return "";
}

gpointer serve(gpointer) {
  for (;;) {
    int fd = accept(g_listener, NULL, NULL);
    if (fd < 0) continue;
    std::string head = kx_fuzz_ws_read_head(fd);
    // The body, when one is announced (the request's own is short).
    long length = atol(header_value(head, "Content-Length").c_str());
    size_t have = head.size() - std::min(head.size(), head.find("\r\n\r\n") + 4);
    char buf[512];
    while (length > 0 && (long)have < length && length < 65536) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) break;
      have += (size_t)got;
    }
    int options = head.compare(0, 8, "OPTIONS ") == 0;
    std::string origin = header_value(head, "Origin");
    g_mutex_lock(&g_lock);
    if (options)
      g_options_seen++;
    else
      g_requests_seen++;
    int status = options ? g_preflight_status : g_answer_status;
    std::string lines = header_block(options ? g_preflight : g_answer, origin);
    g_mutex_unlock(&g_lock);
    kx_fuzz_ws_write(fd, "HTTP/1.1 " + std::to_string(status) + " Fuzz\r\n" + lines +
                             "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    shutdown(fd, SHUT_WR);
    kx_fuzz_ws_drain(fd);
    close(fd);
  }
  return NULL;
}

void fail(const char *what) {
  fprintf(stderr, "cors_credentials: %s\n", what);
  abort();
}

int contains_ci(const std::string &text, const char *needle) {
  char *a = g_ascii_strdown(text.c_str(), -1);
  int found = strstr(a, needle) != NULL;
  g_free(a);
  return found;
}

std::string trimmed(const char *text) {
  std::string s = text ? text : "";
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// The request of the fuzzed page: CORS mode with the credentials mode the
// input picks ("include" twice, as the old two-bit choice had it).
kx_request cors_request(int credentials, const char *method, int with_body) {
  static const kx_request_credentials kModes[] = {KX_CREDENTIALS_INCLUDE, KX_CREDENTIALS_SAME_ORIGIN,
                                                  KX_CREDENTIALS_OMIT, KX_CREDENTIALS_INCLUDE};
  kx_request request;
  request.initiator = kPage;
  request.mode = KX_REQUEST_CORS;
  request.credentials = kModes[credentials];
  request.method = method;
  if (with_body) {
    request.body = "x";
    request.body_length = 1;
    request.content_type = "text/plain";
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_config_init();
  kx_net_init();
  kx_fuzz_no_network("127.0.0.1");
  g_listener = kx_fuzz_ws_listen(&g_port);
  g_thread_unref(g_thread_new("fuzz-cors-server", serve, NULL));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16 * 1024) return 0;
  static const char *const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  static const int kStatuses[] = {200, 204, 299, 301, 302, 307, 308, 404, 500, 100, 199, 300};
  kx_fuzz_bytes in(data, size);
  uint8_t flags = in.u8();
  int credentials = flags & 3;
  const char *method = kMethods[(flags >> 2) & 3];
  int unsafe_header = (flags >> 4) & 1;
  int preflight_status = kStatuses[in.pick(G_N_ELEMENTS(kStatuses))];
  int answer_status = kStatuses[in.pick(G_N_ELEMENTS(kStatuses))];
  std::string rest = in.rest();
  size_t nul = rest.find('\0');
  std::string preflight = nul == std::string::npos ? rest : rest.substr(0, nul);
  std::string answer = nul == std::string::npos ? "" : rest.substr(nul + 1);
  answer = answer.substr(0, answer.find('\0'));
  g_mutex_lock(&g_lock);
  g_preflight = preflight;
  g_answer = answer;
  g_preflight_status = preflight_status;
  g_answer_status = answer_status;
  g_options_seen = g_requests_seen = 0;
  g_mutex_unlock(&g_lock);

  std::vector<const char *> line_ptrs;
  if (unsafe_header) line_ptrs.push_back("X-Fuzz: 1");
  line_ptrs.push_back(NULL);
  std::string url = "http://127.0.0.1:" + std::to_string(g_port) + "/data";
  int with_body = strcmp(method, "GET") != 0;
  kx_request request = cors_request(credentials, method, with_body);
  GError *error = NULL;
  kx_response *r = kx_fetch_sync(url.c_str(), &request, line_ptrs.data(), 5, NULL, &error);
  if (!r) {
    fprintf(stderr, "cors_credentials: no response (%s)\n", error ? error->message : "?");
    abort();
  }
  g_mutex_lock(&g_lock);
  int options_seen = g_options_seen, requests_seen = g_requests_seen;
  g_mutex_unlock(&g_lock);

  int include = credentials == 0 || credentials == 3;
  int refused = r->error && g_str_has_prefix(r->error, "CORS preflight");
  if (refused) {
    if (r->status != 0 || r->body->len) fail("a refused preflight left a status or a body");
    if (requests_seen) fail("the request went after its preflight was refused");
  }
  // Only the first hop is asked of in advance; a redirect's hop may be
  // asked again, so only requests that went without a redirect are judged.
  if (include && options_seen && requests_seen && !r->redirect_count &&
      !(contains_ci(preflight, "access-control-allow-credentials") && preflight.find("true") != std::string::npos))
    fail("a preflight that did not agree to credentials let a request with them through");
  if (r->status != 0 && requests_seen) {
    if (!include && kx_response_credentialed(r))
      fail("a request without credentials for another origin is credentialed");
    if (include && !kx_response_credentialed(r)) fail("a request with credentials is not credentialed");
  }

  int readable = kx_response_readable(r, kPage);
  const char *final_url = kx_response_url(r);
  int local = final_url && (g_str_has_prefix(final_url, "data:") || g_str_has_prefix(final_url, "about:") ||
                            g_str_has_prefix(final_url, "blob:"));
  if (readable && !local && !kx_response_same_origin(r, kPage)) {
    std::string allow = trimmed(r->access_control_allow_origin);
    if (allow.empty()) fail("an answer that names no origin was opened to the page");
    if (kx_response_credentialed(r)) {
      std::string agree = trimmed(r->access_control_allow_credentials);
      std::string want = r->tainted_origin ? "null" : kOrigin;
      if (allow != want) fail("a credentialed answer not naming the origin itself was opened");
      if (agree != "true") fail("a credentialed answer that did not agree to credentials was opened");
    } else if (allow != "*" && g_ascii_strcasecmp(allow.c_str(), r->tainted_origin ? "null" : kOrigin) != 0) {
      fail("an answer naming another origin was opened");
    }
  }
  kx_response *cors = kx_response_chain_facts(r, 1);
  kx_response *plain = kx_response_chain_facts(r, 0);
  if (kx_response_readable(cors, kPage) != readable) fail("the chain facts decide otherwise");
  if (kx_response_readable(plain, kPage) && !local && !kx_response_same_origin(r, kPage))
    fail("the chain facts without CORS opened another origin's answer");
  kx_response_free(cors);
  kx_response_free(plain);
  kx_response_free(r);
  if (error) g_error_free(error);
  return 0;
}
