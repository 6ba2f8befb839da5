// CORS preflight answers: the bytes are three choices (status and
// credentials, method, page origin), then the header lines a page script
// sets on its request, a NUL byte, and the preflight's answer lines. The
// request lines give the names the preflight asks for; the answer lines go
// one by one through the preflight's own header callback (net/fetch.cpp),
// and what it kept is judged by the preflight rules (net/cors.cpp).
//
// Checks: the names asked for are lower-case, sorted and without repeats;
// a status line forgets the previous answer's lists; an allowed request had
// an ok status, an origin that is its own (or "*" without credentials), its
// method listed when it is not a simple one and some header list when it
// sends unsafe headers (Authorization by name); a refusal always says why.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

static const char *const kMethods[] = {"GET",   "post", "PUT",    "put",      "DELETE", "PATCH",
                                       "patch", "",     "OPTIONS", "X-Custom", "QUERY",  "head"};
static const char *const kOrigins[] = {"https://fuzz.test", "null", "http://fuzz.test:8080",
                                       "https://xn--nxasmq6b.test"};
static const long kStatuses[] = {200, 204, 299, 300, 404, 500, 199, 0};

static void fail(const char *what) {
  fprintf(stderr, "cors: %s\n", what);
  abort();
}

static std::vector<std::string> split(const std::string &text, char at) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(at, start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

static int contains_ci(const char *text, const char *needle) {
  if (!text) return 0;
  char *a = g_ascii_strdown(text, -1);
  char *b = g_ascii_strdown(needle, -1);
  int found = strstr(a, b) != NULL;
  g_free(a);
  g_free(b);
  return found;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 32 * 1024) return 0;
  kx_fuzz_bytes in(data, size);
  uint8_t flags = in.u8();
  long status = kStatuses[flags % G_N_ELEMENTS(kStatuses)];
  int credentials = (flags >> 3) & 1;
  int status_line = (flags >> 4) & 1;
  const char *method = kMethods[in.pick(G_N_ELEMENTS(kMethods))];
  const char *origin = kOrigins[in.pick(G_N_ELEMENTS(kOrigins))];
  std::string rest = in.rest();
  size_t nul = rest.find('\0');
  std::string request = nul == std::string::npos ? rest : rest.substr(0, nul);
  std::string answer = nul == std::string::npos ? "" : rest.substr(nul + 1);
  answer = answer.substr(0, answer.find('\0'));

  // The names the preflight asks for.
  std::vector<std::string> lines = split(request, '\n');
  std::vector<const char *> line_ptrs;
  for (const std::string &l : lines) line_ptrs.push_back(l.c_str());
  line_ptrs.push_back(NULL);
  char *names = kx_cors_unsafe_header_names(line_ptrs.data());
  // A name holding a comma (no page can set one) reads as two in the list.
  int commas = 0;
  for (const std::string &l : lines) commas |= l.substr(0, l.find(':')).find(',') != std::string::npos;
  std::vector<std::string> listed = split(names, ',');
  for (size_t i = 0; i < listed.size() && !commas; i++) {
    for (char c : listed[i])
      if (g_ascii_isupper(c)) fail("an asked-for header name is not lower-case");
    if (i > 0 && !(listed[i - 1] < listed[i])) fail("the asked-for names are not sorted and unique");
  }

  // The answer, line by line as libcurl hands it.
  kx_preflight_capture cap = {};
  std::string block = (status_line ? std::string("HTTP/1.1 204 No Content\r\n") : "") + answer;
  for (std::string line : kx_fuzz_header_lines(block)) {
    if (kx_net_preflight_header_line(&line[0], 1, line.size(), &cap) != line.size())
      fail("the callback did not take the whole line");
    if (g_ascii_strncasecmp(line.c_str(), "HTTP/", 5) == 0 &&
        (cap.allow_origin || cap.allow_methods || cap.allow_headers || cap.allow_credentials))
      fail("a status line kept the previous answer's lists");
  }

  char *why = NULL;
  const char *normal = kx_cors_method_normalized(method);
  int ok = kx_cors_preflight_allows(status, cap.allow_origin, cap.allow_methods, cap.allow_headers,
                                    origin, method, names, credentials, &why);
  if (!ok && !why) fail("a refusal says nothing");
  if (ok) {
    if (why) fail("an allowed request has a reason for refusal");
    if (status < 200 || status > 299) fail("an answer without an ok status allowed the request");
    std::string allowed = cap.allow_origin ? cap.allow_origin : "";
    allowed.erase(0, allowed.find_first_not_of(" \t"));
    allowed.erase(allowed.find_last_not_of(" \t") + 1);
    if (g_ascii_strcasecmp(allowed.c_str(), origin) != 0 && (allowed != "*" || credentials))
      fail("an answer naming another origin allowed the request");
    if (!kx_cors_method_is_safelisted(normal) && !strstr(cap.allow_methods ? cap.allow_methods : "", normal) &&
        !(strchr(cap.allow_methods ? cap.allow_methods : "", '*') && !credentials))
      fail("a method the answer does not list was allowed");
    // Names are compared between the commas: a name made only of commas
    // (which no page can set) asks for nothing.
    int authorization = 0, any_name = 0;
    for (const std::string &n : listed) {
      authorization |= n == "authorization";
      any_name |= !n.empty();
    }
    if (any_name && !cap.allow_headers) fail("unsafe headers were allowed without a header list");
    // Authorization itself, not a longer name that starts with it.
    if (authorization && !contains_ci(cap.allow_headers, "authorization"))
      fail("Authorization was allowed by a wildcard");
  }
  g_free(why);
  g_free(names);
  g_free(cap.allow_origin);
  g_free(cap.allow_methods);
  g_free(cap.allow_headers);
  g_free(cap.allow_credentials);
  return 0;
}
