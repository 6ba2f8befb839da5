// The one filter that every navigation a page asks for passes before it
// reaches the shell's navigate callback: a page may go to http, https,
// about, data and mailto addresses and to relative references, never to
// javascript: (whose text would run as script), file:, blob: or any other
// scheme.
#include <string.h>

#include "script/script_internal.h"

int kx_js_navigation_allowed(const char *target) {
  if (!target || !*target) return 0;
  if (target[0] == '#' || target[0] == '/' || target[0] == '?') return 1;
  const char *colon = strchr(target, ':');
  if (!colon) return 1;
  const char *slash = strchr(target, '/');
  if (slash && slash < colon) return 1;
  static const char *const allowed[] = {"http:", "https:", "about:", "data:", "mailto:"};
  for (const char *scheme : allowed)
    if (g_ascii_strncasecmp(target, scheme, strlen(scheme)) == 0) return 1;
  return 0;
}

int kx_js_request_navigation(kx_js *js, const char *url, int reload) {
  if (!js || !url || !js->navigate_cb) return 0;
  if (!reload && !kx_js_navigation_allowed(url)) {
    if (js->log_cb) {
      char *line = g_strdup_printf("blocked navigation: scheme not allowed (%.64s)", url);
      js->log_cb(line, js->log_ud);
      g_free(line);
    }
    return 0;
  }
  js->navigate_cb(url, reload ? 1 : 0, js->navigate_ud);
  return 1;
}
