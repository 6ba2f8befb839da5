// A site's cookie jar written and read back through the network library:
// the loopback server sets 50 cookies, the request routine writes the
// site's jar, and after a network restart both of its readers (the
// document.cookie text and the cookies a request sends) and the next write
// show what was read. Shared by tests/net/test_cookie_jar.cpp and the
// damage figures of bench/bench_damage_cookies.cpp; the caller gives the
// process fresh XDG folders first (tests/support/net_home.h).
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "tests/support/http_server.h"
#include "url/kx_url.h"

inline const int k_cookies = 50;

inline std::string cookie_name(int i) {
  char name[8];
  g_snprintf(name, sizeof name, "c%02d", i);
  return name;
}

inline std::string cookie_value(int i) {
  return "value-" + std::to_string(i) + "-" + std::string((size_t)(i % 13), 'w');
}

// "a=1; b=2" (or a Cookie header's value) as name -> value.
inline std::map<std::string, std::string> pairs(const std::string &text) {
  std::map<std::string, std::string> out;
  char **parts = g_strsplit(text.c_str(), "; ", -1);
  for (char **p = parts; *p; p++) {
    const char *eq = strchr(*p, '=');
    if (eq) out[std::string(*p, (size_t)(eq - *p))] = eq + 1;
  }
  g_strfreev(parts);
  return out;
}

// The bytes of the jar line of cookie i, [start, end) with its line end.
inline void line_of(const std::string &text, int i, size_t *start, size_t *end) {
  std::string needle = "\t";
  needle += cookie_name(i);
  needle += '\t';
  size_t at = text.find(needle);
  size_t s = at == std::string::npos ? at : text.rfind('\n', at) + 1;
  *start = s;
  *end = at == std::string::npos ? at : text.find('\n', at) + 1;
}

struct kx_cookie_jar_rig {
  // Warnings logged since the last restart (any thread).
  std::mutex warnings_lock;
  std::vector<std::string> warnings;
  kx_test_http *srv = nullptr;
  guint handler = 0;
  std::string jar;
  int failed_fetches = 0;  // transfers that got no answer

  static void on_warning(const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
    kx_cookie_jar_rig *rig = (kx_cookie_jar_rig *)data;
    std::lock_guard<std::mutex> hold(rig->warnings_lock);
    rig->warnings.push_back(message);
  }

  // The server with its routes, the warning handler, the configuration and
  // the network. 1, or 0 when the server could not start.
  int start() {
    srv = kx_test_http_start(nullptr);
    if (!srv) return 0;
    static const char *const plain[] = {"Content-Type: text/plain", nullptr};
    kx_test_http_reply r = {};
    r.headers = plain;
    r.body = "ok";
    kx_test_http_route(srv, "*", &r);
    std::vector<std::string> lines;
    for (int i = 0; i < k_cookies; i++)
      lines.push_back("Set-Cookie: " + cookie_name(i) + "=" + cookie_value(i) +
                      "; Max-Age=86400; Path=/");
    std::vector<const char *> set;
    for (const std::string &l : lines) set.push_back(l.c_str());
    set.push_back(nullptr);
    r.headers = set.data();
    kx_test_http_route(srv, "/set", &r);
    static const char *const extra[] = {"Set-Cookie: extra=1; Max-Age=86400; Path=/", nullptr};
    r.headers = extra;
    kx_test_http_route(srv, "/extra", &r);
    handler = g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, on_warning, this);
    kx_config_init();
    kx_net_init();
    char *site = kx_url_site_from(url("/").c_str());
    char *path = kx_net_cookie_path_for_partition(site);
    jar = path;
    g_free(path);
    g_free(site);
    return 1;
  }
  void stop() {
    if (!srv) return;
    kx_net_shutdown();
    kx_config_shutdown();
    g_log_remove_handler(NULL, handler);
    kx_test_http_stop(srv);
    srv = nullptr;
  }
  int jar_warnings() {
    std::lock_guard<std::mutex> hold(warnings_lock);
    int n = 0;
    for (const std::string &w : warnings)
      if (w.find("cookie") != std::string::npos) n++;
    return n;
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }
  void get(const char *path) {
    GError *error = nullptr;
    kx_response *r = kx_fetch_sync(url(path).c_str(), nullptr, nullptr, 10, nullptr, &error);
    if (!r) failed_fetches++;
    g_clear_error(&error);
    kx_response_free(r);
  }
  // A network restart: every jar is read again from its file.
  void restart() {
    kx_net_shutdown();
    kx_net_init();
    std::lock_guard<std::mutex> hold(warnings_lock);
    warnings.clear();
  }
  std::string jar_text() {
    gchar *data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(jar.c_str(), &data, &length, nullptr)) return "";
    std::string text(data, length);
    g_free(data);
    return text;
  }
  // 1 when the jar file holds `bytes`.
  int set_jar(const std::string &bytes) {
    return g_file_set_contents(jar.c_str(), bytes.data(), (gssize)bytes.size(), nullptr);
  }
  // Writes the jar of the 50 cookies through a transfer; its bytes.
  std::string write_jar() {
    g_unlink(jar.c_str());
    restart();
    get("/set");
    restart();
    return jar_text();
  }
  // What each reader has: document.cookie, the Cookie header of the next
  // request, and the cookies in the file after a transfer set one more.
  struct Read {
    std::map<std::string, std::string> script, sent, kept;
    int warnings = 0;
  };
  Read read_back() {
    Read out;
    char *js = kx_net_cookies_for_js(url("/page").c_str());
    out.script = pairs(js ? js : "");
    g_free(js);
    int before = kx_test_http_request_count(srv);
    get("/echo");
    const char *cookie = kx_test_http_request_header(srv, before, "Cookie");
    out.sent = pairs(cookie ? cookie : "");
    get("/extra");
    out.warnings = jar_warnings();
    // The network's shutdown puts every jar on disk.
    restart();
    std::string text = jar_text();
    char **lines = g_strsplit(text.c_str(), "\n", -1);
    for (char **l = lines; *l; l++) {
      char **f = g_strsplit(*l, "\t", 7);
      if (g_strv_length(f) == 7 && (*l)[0] != '#') out.kept[f[5]] = f[6];
      g_strfreev(f);
    }
    g_strfreev(lines);
    return out;
  }
};
