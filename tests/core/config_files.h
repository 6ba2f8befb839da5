// The configuration file of a test or figure run: its folder under the
// private XDG_CONFIG_HOME the run made (kx_test_config_home_make, before
// GLib first reads the variable), the file's bytes, the effective value of
// a key, the warnings of a read, and a file saved with every key changed.
// Shared by tests/core/test_config.cpp and the damage figures of
// bench/bench_damage_config.cpp.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "tests/support/line_damage.h"

// The environment variables that override the file, unset around each run.
inline const char *const kx_test_config_env_vars[] = {
    "KX_NO_CACHE",   "KX_NO_LOCAL_STORAGE", "KX_NO_IMAGES",   "KX_NO_WATCHDOG", "KX_HOME_URL",
    "KX_USER_AGENT", "KX_HTTP_PROXY",       "KX_HTTPS_PROXY", "KX_NO_PROXY",    "KX_GSK_RENDERER",
};

// The temporary XDG_CONFIG_HOME of the run.
inline std::string g_config_home;

// Makes the folder and points XDG_CONFIG_HOME at it. 1, or 0 when it could
// not be made or GLib read the variable before.
inline int kx_test_config_home_make(void) {
  char *dir = g_dir_make_tmp("kx-config-XXXXXX", NULL);
  if (!dir) return 0;
  g_config_home = dir;
  g_free(dir);
  g_setenv("XDG_CONFIG_HOME", g_config_home.c_str(), TRUE);
  return std::string(g_get_user_config_dir()) == g_config_home;
}

inline std::string conf_dir(void) { return g_config_home + "/kestrava"; }

inline std::string conf_path(void) { return conf_dir() + "/kestrava.conf"; }

// 1 when the file holds exactly `bytes` afterwards.
inline int write_conf_bytes(const std::string &bytes) {
  g_mkdir_with_parents(conf_dir().c_str(), 0700);
  return g_file_set_contents(conf_path().c_str(), bytes.data(), (gssize)bytes.size(), NULL);
}

inline std::string read_conf(void) {
  char *text = NULL;
  if (!g_file_get_contents(conf_path().c_str(), &text, NULL, NULL)) return "<missing>";
  std::string out = text;
  g_free(text);
  return out;
}

inline const kx_cfg_field *field(const char *key) {
  for (const kx_cfg_field &f : cfg_fields)
    if (strcmp(f.key, key) == 0) return &f;
  return NULL;
}

// The value of a key in the effective record as text (integers in decimal).
inline std::string value_of(const char *key) {
  const kx_cfg_field *f = field(key);
  if (!f) return "<no such key>";
  const char *base = (const char *)kx_config_get();
  if (f->kind == KX_CFG_STRING) {
    const char *s = *(char *const *)(base + f->offset);
    return s ? s : "<NULL>";
  }
  return std::to_string(*(const int32_t *)(base + f->offset));
}

// Warnings logged during kx_config_init, in order.
inline std::vector<std::string> init_with_warnings(void) {
  std::vector<std::string> warnings;
  guint handler = g_log_set_handler(
      NULL, (GLogLevelFlags)(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
        ((std::vector<std::string> *)data)->push_back(message);
      },
      &warnings);
  kx_config_init();
  g_log_remove_handler(NULL, handler);
  return warnings;
}

// Saves a file in which every key has a value other than its default; the
// values, in table order (none when the file could not be saved).
inline std::vector<std::string> save_changed_file(void) {
  kx_config_init();
  kx_config *c = kx_config_mut();
  kx_config_set_string(&c->home_url, "https://home.example/start");
  kx_config_set_string(&c->user_agent, "Agent/2 (x; y)");
  kx_config_set_string(&c->accept_language, "de-DE,de;q=0.9");
  kx_config_set_string(&c->search_engine, "https://s.example/?q=%s");
  kx_config_set_string(&c->http_proxy, "http://proxy.example:3128");
  kx_config_set_string(&c->https_proxy, "http://proxy.example:3129");
  kx_config_set_string(&c->no_proxy, "localhost,.lan");
  kx_config_set_string(&c->gsk_renderer, "cairo");
  c->referer_policy = KX_REFERER_UNSAFE_URL;
  c->cookie_policy = KX_COOKIE_NEVER;
  c->color_scheme = KX_COLOR_SCHEME_DARK;
  c->reduced_motion = KX_REDUCED_MOTION_REDUCE;
  c->do_not_track = 0;
  c->images_enabled = 0;
  c->webgl_enabled = 1;
  c->local_storage_enabled = 0;
  c->cache_enabled = 0;
  c->tls_allow_insecure_override = 1;
  c->watchdog_enabled = 0;
  c->cache_cap_mb = 512;
  c->default_font_size_px = 18;
  c->js_eval_budget_ms = 30000;
  c->js_memory_cap_mb = 1024;
  c->max_redirects = 7;
  c->window_width_px = 1600;
  c->window_height_px = 900;
  c->layout_viewport_px = 1200;
  std::vector<std::string> values;
  if (kx_config_save(NULL))
    for (const kx_cfg_field &f : cfg_fields) values.push_back(value_of(f.key));
  kx_config_shutdown();
  return values;
}
