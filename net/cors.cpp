// Cross-origin requests of page scripts (fetch, XMLHttpRequest): which of
// them a server must agree to before they are sent (the CORS preflight),
// and whether the server's answer to that preflight agrees.
//
// A request a plain form or link could not make (another method than GET,
// HEAD or POST, a header outside the safelist, a body type other than the
// three form types) goes to another origin only after an OPTIONS request
// to the same URL, carrying the method and the header names, was answered
// with an ok status, the asking page's origin and both in the allowed
// lists. Answers are not cached: every such request is preflighted.
//
// A request with credentials reads a "*" in the answer as the literal
// name it is, never as a wildcard, and method names are matched in their
// own letter case ("put" allows no PUT).
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/net_internal.h"

// Bytes a safelisted header value may not hold.
static int cors_unsafe_byte(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f || strchr("\"():<>?@[\\]{}", c) != NULL;
}

static std::string trimmed(const char *s, size_t n) {
  while (n && (*s == ' ' || *s == '\t')) s++, n--;
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  return std::string(s, n);
}

static int cors_safe_range(const std::string &v) {
  // "bytes=" digits "-" [digits], one range only.
  if (v.compare(0, 6, "bytes=") != 0) return 0;
  size_t i = 6, start = i;
  while (i < v.size() && g_ascii_isdigit(v[i])) i++;
  if (i == start || i >= v.size() || v[i] != '-') return 0;
  size_t end_start = ++i;
  while (i < v.size() && g_ascii_isdigit(v[i])) i++;
  if (i != v.size()) return 0;
  if (i > end_start) {
    std::string a = v.substr(start, end_start - 1 - start), b = v.substr(end_start);
    if (a.size() > 18 || b.size() > 18 || g_ascii_strtoull(a.c_str(), NULL, 10) >
                                              g_ascii_strtoull(b.c_str(), NULL, 10))
      return 0;
  }
  return 1;
}

int kx_cors_content_type_is_safelisted(const char *value) {
  if (!value) return 1;
  for (const char *p = value; *p; p++)
    if (cors_unsafe_byte((unsigned char)*p)) return 0;
  std::string essence = trimmed(value, strcspn(value, ";"));
  for (char &c : essence) c = g_ascii_tolower(c);
  return essence == "application/x-www-form-urlencoded" || essence == "multipart/form-data" ||
         essence == "text/plain";
}

// Whether one header a page set may go to another origin without a
// preflight (the CORS-safelisted request headers).
static int cors_header_safelisted(const std::string &name, const std::string &value) {
  if (value.size() > 128) return 0;
  if (name == "accept") {
    for (unsigned char c : value)
      if (cors_unsafe_byte(c)) return 0;
    return 1;
  }
  if (name == "accept-language" || name == "content-language") {
    for (unsigned char c : value)
      if (!g_ascii_isalnum(c) && !strchr(" *,-.;=", c)) return 0;
    return 1;
  }
  if (name == "content-type") return kx_cors_content_type_is_safelisted(value.c_str());
  if (name == "range") return cors_safe_range(value);
  return 0;
}

int kx_cors_method_is_safelisted(const char *method) {
  return !method || !*method || g_ascii_strcasecmp(method, "GET") == 0 ||
         g_ascii_strcasecmp(method, "HEAD") == 0 || g_ascii_strcasecmp(method, "POST") == 0;
}

const char *kx_cors_method_normalized(const char *method) {
  static const char *const kNormal[] = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  if (!method || !*method) return "GET";
  for (const char *name : kNormal)
    if (g_ascii_strcasecmp(method, name) == 0) return name;
  return method;
}

char *kx_cors_unsafe_header_names(const char *const *lines) {
  std::vector<std::string> unsafe, safelisted;
  size_t safelisted_size = 0;
  for (const char *const *l = lines; l && *l; l++) {
    const char *colon = strchr(*l, ':');
    if (!colon) continue;
    std::string name = trimmed(*l, (size_t)(colon - *l));
    for (char &c : name) c = g_ascii_tolower(c);
    std::string value = trimmed(colon + 1, strlen(colon + 1));
    if (cors_header_safelisted(name, value)) {
      safelisted.push_back(name);
      safelisted_size += value.size();
    } else {
      unsafe.push_back(name);
    }
  }
  // Safelisted values are small; many of them together are not.
  if (safelisted_size > 1024) unsafe.insert(unsafe.end(), safelisted.begin(), safelisted.end());
  std::sort(unsafe.begin(), unsafe.end());
  unsafe.erase(std::unique(unsafe.begin(), unsafe.end()), unsafe.end());
  std::string out;
  for (const std::string &n : unsafe) out += (out.empty() ? "" : ",") + n;
  return g_strdup(out.c_str());
}

// The entries of an Access-Control-Allow-Methods or -Headers value, or 0
// when one is not a token.
static int cors_list(const char *value, std::vector<std::string> *out) {
  if (!value) return 1;
  char **parts = g_strsplit(value, ",", -1);
  int ok = 1;
  for (char **p = parts; *p && ok; p++) {
    std::string item = trimmed(*p, strlen(*p));
    if (item.empty()) continue;
    for (unsigned char c : item)
      if (!g_ascii_isalnum(c) && !strchr("!#$%&'*+-.^_`|~", c)) ok = 0;
    out->push_back(item);
  }
  g_strfreev(parts);
  return ok;
}

// Header names are listed in any letter case, methods only in their own.
static int cors_listed(const std::vector<std::string> &list, const char *item, int exact) {
  for (const std::string &entry : list)
    if (exact ? entry == item : g_ascii_strcasecmp(entry.c_str(), item) == 0) return 1;
  return 0;
}

int kx_cors_preflight_allows(long status, const char *allow_origin, const char *allow_methods,
                             const char *allow_headers, const char *origin, const char *method,
                             const char *unsafe_names, int credentials, char **why) {
  *why = NULL;
  if (status < 200 || status > 299) {
    *why = g_strdup_printf("answered with status %ld", status);
    return 0;
  }
  std::string allowed = allow_origin ? trimmed(allow_origin, strlen(allow_origin)) : "";
  int any_origin = allowed == "*" && !credentials;
  if (!any_origin && (!origin || g_ascii_strcasecmp(allowed.c_str(), origin) != 0)) {
    *why = g_strdup_printf("the origin %s is not allowed", origin ? origin : "null");
    return 0;
  }
  std::vector<std::string> methods, headers;
  if (!cors_list(allow_methods, &methods) || !cors_list(allow_headers, &headers)) {
    *why = g_strdup("its allowed lists are malformed");
    return 0;
  }
  method = kx_cors_method_normalized(method);
  if (!kx_cors_method_is_safelisted(method) && !cors_listed(methods, method, 1) &&
      !(!credentials && cors_listed(methods, "*", 1))) {
    *why = g_strdup_printf("the method %s is not allowed", method);
    return 0;
  }
  char **names = g_strsplit(unsafe_names ? unsafe_names : "", ",", -1);
  for (char **n = names; *n; n++) {
    if (!**n || cors_listed(headers, *n, 0)) continue;
    // A wildcard never covers the credentials a page sends itself.
    if (!credentials && cors_listed(headers, "*", 1) && g_ascii_strcasecmp(*n, "authorization") != 0)
      continue;
    *why = g_strdup_printf("the header %s is not allowed", *n);
    break;
  }
  g_strfreev(names);
  return *why == NULL;
}
