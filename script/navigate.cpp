// The one filter that every navigation a page asks for passes before it
// reaches the shell's navigate callback: a page may go to http, https,
// about, data and mailto addresses and to relative references, never to
// javascript: (whose text would run as script), file:, blob: or any other
// scheme. Form submissions pass the same filter with their action.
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

static void log_blocked(kx_js *js, const char *target) {
  if (!js->log_cb) return;
  char *line = g_strdup_printf("blocked navigation: scheme not allowed (%.64s)", target);
  js->log_cb(line, js->log_ud);
  g_free(line);
}

int kx_js_request_navigation(kx_js *js, const char *url, int reload) {
  if (!js || !url || !js->navigate_cb) return 0;
  if (!reload && !kx_js_navigation_allowed(url)) {
    log_blocked(js, url);
    return 0;
  }
  js->navigate_cb(url, reload ? 1 : 0, js->navigate_ud);
  return 1;
}

int kx_js_request_form_submit(kx_js *js, kx_node *form, kx_node *submitter) {
  if (!js || !form || !js->form_submit_cb) return 0;
  const char *action = kx_form_submission_attr(form, submitter, "action");
  if (action && *action && !kx_js_navigation_allowed(action)) {
    log_blocked(js, action);
    return 0;
  }
  js->form_submit_cb(form, submitter, js->form_submit_ud);
  return 1;
}
