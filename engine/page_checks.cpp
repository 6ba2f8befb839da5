// Decisions about a page's sub-resources and script navigations that the
// browser's tabs and the runner make the same way.
#include <string.h>

#include "engine/kx_engine.h"
#include "net/kx_net.h"
#include "url/kx_url.h"

// Returns 1 to block and 0 to allow. The mixed-content test comes before the policy, so an https
// page is refused http resources even when it has no policy or one that would allow them.
int kx_subresource_blocked(const char *page_url, const kx_csp_policy *policy, const char *url,
                           int32_t kind, const char *label) {
  if (!url) return 0;
  if (!label) label = "resource";
  if (page_url && g_str_has_prefix(page_url, "https://") && g_str_has_prefix(url, "http://")) {
    g_warning("mixed-content blocked: %s %s on https page", label, url);
    return 1;
  }
  // Without a policy nothing more is checked; kx-inline-svg: URLs skip the policy even when there
  // is one.
  if (!policy || g_str_has_prefix(url, "kx-inline-svg:")) return 0;
  if (kx_csp_allows(policy, kind, url, page_url)) return 0;
  g_warning("CSP blocked: %s %s", label, url);
  return 1;
}

// The caller owns the returned string, which is NULL only for a NULL url.
char *kx_script_nav_target(const char *page_url, const char *url) {
  if (!url) return NULL;
  if (!*url || strstr(url, "://") || g_str_has_prefix(url, "about:") ||
      g_str_has_prefix(url, "data:") || g_str_has_prefix(url, "mailto:"))
    return g_strdup(url);
  // With no page URL, or when resolving gives NULL, the target is a copy of url as written.
  char *resolved = page_url ? kx_url_resolve(page_url, url) : NULL;
  return resolved ? resolved : g_strdup(url);
}
