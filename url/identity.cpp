// Request identity: which user agent, Accept-Language and client hints a
// request carries, and the sites that get a phone identity and have their
// desktop addresses moved to a mobile or legacy host.
//
// The host tables below are the only place that names these sites.
#include "url/kx_url.h"

#include <string.h>

static const char builtin_user_agent[] = KX_BUILTIN_USER_AGENT;

static const char mobile_user_agent[] =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1";

// Hosts that get the phone identity, compared ASCII case-insensitively: a
// social network and a video site whose desktop pages render poorly here and
// whose mobile pages render well.
static const char *const forced_hosts[] = {
    "facebook.com", "www.facebook.com", "web.facebook.com", "mobile.facebook.com", "m.facebook.com",
    "youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com",
    "youtube-nocookie.com", "www.youtube-nocookie.com", "youtu.be",
};

// Domains that serve the video site's media and images; a host matches when
// it ends with one, byte for byte.
static const char *const forced_suffixes[] = {".googlevideo.com", ".ytimg.com", ".ggpht.com"};

// Desktop hosts moved to a mobile or legacy host, tried in this order.
struct rewrite_rule {
  const char *target;
  const char *hosts[6];  // NULL-terminated
};

static const rewrite_rule rewrite_rules[] = {
    {"m.facebook.com",
     {"facebook.com", "www.facebook.com", "web.facebook.com", "mobile.facebook.com", NULL}},
    {"m.youtube.com", {"youtube.com", "www.youtube.com", "music.youtube.com", NULL}},
    {"old.reddit.com",
     {"reddit.com", "www.reddit.com", "m.reddit.com", "new.reddit.com", NULL}},
};

static const char *const desktop_client_hints[] = {
    "Sec-CH-UA: \"Kestrava\";v=\"" KX_PRODUCT_VERSION "\", \"Not.A/Brand\";v=\"99\"",
    "Sec-CH-UA-Mobile: ?0",
    // Matches navigator.platform, which names Linux.
    "Sec-CH-UA-Platform: \"Linux\"",
    NULL,
};

static const char *const no_client_hints[] = {NULL};

const char *kx_mobile_user_agent(void) { return mobile_user_agent; }

int kx_mobile_force_host(const char *host) {
  if (!host) return 0;
  for (const char *name : forced_hosts)
    if (g_ascii_strcasecmp(host, name) == 0) return 1;
  size_t n = strlen(host);
  for (const char *suffix : forced_suffixes) {
    size_t s = strlen(suffix);
    if (n >= s && memcmp(host + n - s, suffix, s) == 0) return 1;
  }
  return 0;
}

// Target host of the first rule whose desktop hosts hold hostname, or NULL.
static const char *rewrite_target(const char *hostname) {
  for (const rewrite_rule &rule : rewrite_rules)
    for (const char *const *h = rule.hosts; *h; h++)
      if (g_ascii_strcasecmp(hostname, *h) == 0) return rule.target;
  return NULL;
}

char *kx_mobile_rewrite_url(const char *url) {
  kx_url_parts *p = kx_url_parts_new(url);
  if (!p) return NULL;
  const char *target = rewrite_target(p->hostname);
  if (!target || g_ascii_strcasecmp(p->hostname, target) == 0) {
    kx_url_parts_free(p);
    return NULL;
  }
  GString *out = g_string_new(*p->protocol ? p->protocol : "https:");
  g_string_append(out, "//");
  if (*p->username) {
    g_string_append(out, p->username);
    if (*p->password) {
      g_string_append_c(out, ':');
      g_string_append(out, p->password);
    }
    g_string_append_c(out, '@');
  }
  g_string_append(out, target);
  if (*p->port) {
    g_string_append_c(out, ':');
    g_string_append(out, p->port);
  }
  g_string_append(out, *p->pathname ? p->pathname : "/");
  g_string_append(out, p->search);
  g_string_append(out, p->hash);
  kx_url_parts_free(p);
  return g_string_free(out, FALSE);
}

const char *kx_net_builtin_user_agent(void) { return builtin_user_agent; }

const char *kx_net_request_user_agent(const char *configured, const char *host) {
  if (kx_mobile_force_host(host)) return mobile_user_agent;
  if (configured && *configured) return configured;
  return builtin_user_agent;
}

const char *kx_net_request_accept_language(const char *configured) {
  if (configured && *configured) return configured;
  return kx_net_default_accept_language();
}

int kx_net_request_timeout_seconds(const char *host) { return kx_mobile_force_host(host) ? 60 : 30; }

const char *const *kx_net_client_hint_headers(const char *host) {
  return kx_mobile_force_host(host) ? no_client_hints : desktop_client_hints;
}
