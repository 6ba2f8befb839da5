// The process-wide configuration record: built-in defaults, then the
// configuration file, then environment overrides. The key table cfg_fields
// drives initialisation, key lookup, saving and most of the dump, so adding a
// key means one row here and one field in kx_config.
//
// Besides the effective record the module keeps two private records:
//  - g_file_values: what the file says (defaults plus the file's lines), i.e.
//    the effective record without the environment overrides;
//  - g_synced: the effective record as it stood when the file was last read
//    (at init) or written (at the last successful save).
// Saving writes, for every key, the effective value when the program changed
// it since then (effective differs from g_synced), else the file value. So a
// setting changed in the settings dialog is written, while an environment
// override such as KX_NO_CACHE or KX_HTTP_PROXY stays a one-run override and
// never lands in the file. After a save both records follow what was written.
//
// Threads: the record is written on the main thread only. String settings are
// replaced through kx_config_set_string, which stores the new pointer
// atomically and keeps the old text alive until kx_config_shutdown, so a
// worker thread that loaded the old pointer never reads freed memory; worker
// threads copy strings with kx_config_dup_string.
#include "core/kx_core.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "url/kx_url.h"

#define KX_DEFAULT_SEARCH "https://lite.duckduckgo.com/lite/?q=%s"

#define CFG_ROW(name, kind, def_str, def_int) \
  {#name, kind, offsetof(kx_config, name), def_str, def_int}

const kx_cfg_field cfg_fields[27] = {
    CFG_ROW(home_url, KX_CFG_STRING, "about:start", 0),
    CFG_ROW(user_agent, KX_CFG_STRING, KX_BUILTIN_USER_AGENT, 0),
    CFG_ROW(accept_language, KX_CFG_STRING, "", 0),
    CFG_ROW(search_engine, KX_CFG_STRING, KX_DEFAULT_SEARCH, 0),
    CFG_ROW(http_proxy, KX_CFG_STRING, "", 0),
    CFG_ROW(https_proxy, KX_CFG_STRING, "", 0),
    CFG_ROW(no_proxy, KX_CFG_STRING, "", 0),
    CFG_ROW(gsk_renderer, KX_CFG_STRING, "auto", 0),
    CFG_ROW(referer_policy, KX_CFG_REFERER, NULL, KX_REFERER_STRICT_ORIGIN_WHEN_CROSS_ORIGIN),
    CFG_ROW(cookie_policy, KX_CFG_COOKIE, NULL, KX_COOKIE_FIRST_PARTY),
    CFG_ROW(color_scheme, KX_CFG_COLOR_SCHEME, NULL, KX_COLOR_SCHEME_AUTO),
    CFG_ROW(reduced_motion, KX_CFG_REDUCED_MOTION, NULL, KX_REDUCED_MOTION_AUTO),
    CFG_ROW(do_not_track, KX_CFG_BOOL, NULL, 1),
    CFG_ROW(images_enabled, KX_CFG_BOOL, NULL, 1),
    CFG_ROW(webgl_enabled, KX_CFG_BOOL, NULL, 0),
    CFG_ROW(local_storage_enabled, KX_CFG_BOOL, NULL, 1),
    CFG_ROW(cache_enabled, KX_CFG_BOOL, NULL, 1),
    CFG_ROW(tls_allow_insecure_override, KX_CFG_BOOL, NULL, 0),
    CFG_ROW(watchdog_enabled, KX_CFG_BOOL, NULL, 1),
    CFG_ROW(cache_cap_mb, KX_CFG_INT, NULL, 256),
    CFG_ROW(default_font_size_px, KX_CFG_INT, NULL, 16),
    CFG_ROW(js_eval_budget_ms, KX_CFG_INT, NULL, 60000),
    CFG_ROW(js_memory_cap_mb, KX_CFG_INT, NULL, 2048),
    CFG_ROW(max_redirects, KX_CFG_INT, NULL, 10),
    CFG_ROW(window_width_px, KX_CFG_INT, NULL, 1280),
    CFG_ROW(window_height_px, KX_CFG_INT, NULL, 800),
    CFG_ROW(layout_viewport_px, KX_CFG_INT, NULL, 1000),
};

enum { CFG_N_FIELDS = G_N_ELEMENTS(cfg_fields) };

// ---------------------------------------------------------------------------
// Words of booleans and enumerations
// ---------------------------------------------------------------------------

struct cfg_word {
  const char *word;
  int32_t value;
};

static const cfg_word parse_bool_map[] = {
    {"true", 1}, {"yes", 1}, {"on", 1}, {"1", 1}, {"false", 0}, {"no", 0}, {"off", 0}, {"0", 0},
};
static const cfg_word parse_referer_policy_map[] = {
    {"none", 0}, {"no-referrer", 0}, {"same-origin", 1}, {"strict-origin-when-cross-origin", 2},
    {"default", 2}, {"unsafe-url", 3}, {"full", 3},
};
static const cfg_word parse_cookie_policy_map[] = {
    {"always", 0}, {"first-party", 1}, {"first-party-only", 1}, {"never", 2}, {"off", 2},
};
static const cfg_word parse_color_scheme_map[] = {
    {"auto", 0}, {"system", 0}, {"light", 1}, {"dark", 2},
};
static const cfg_word parse_reduced_motion_map[] = {
    {"auto", 0}, {"system", 0}, {"no-preference", 1}, {"off", 1}, {"reduce", 2}, {"on", 2},
};

static const char *const bool_names[] = {"false", "true"};
static const char *const referer_policy_names[] = {"none", "same-origin",
                                                   "strict-origin-when-cross-origin", "unsafe-url"};
static const char *const cookie_policy_names[] = {"always", "first-party", "never"};
static const char *const color_scheme_names[] = {"auto", "light", "dark"};
static const char *const reduced_motion_names[] = {"auto", "no-preference", "reduce"};

struct cfg_words {
  const cfg_word *map;
  size_t map_len;
  const char *const *names;
  size_t names_len;
};

// Indexed by kx_cfg_kind; strings and integers have no words.
static const cfg_words k_kind_words[] = {
    {NULL, 0, NULL, 0},
    {parse_bool_map, G_N_ELEMENTS(parse_bool_map), bool_names, 2},
    {NULL, 0, NULL, 0},
    {parse_referer_policy_map, G_N_ELEMENTS(parse_referer_policy_map), referer_policy_names, 4},
    {parse_cookie_policy_map, G_N_ELEMENTS(parse_cookie_policy_map), cookie_policy_names, 3},
    {parse_color_scheme_map, G_N_ELEMENTS(parse_color_scheme_map), color_scheme_names, 3},
    {parse_reduced_motion_map, G_N_ELEMENTS(parse_reduced_motion_map), reduced_motion_names, 3},
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

static kx_config g_config;       // the effective record
static kx_config g_file_values;  // defaults plus the file, without environment
static kx_config g_synced;       // effective record at the last read or write
static char *g_config_path = NULL;
static GPtrArray *g_retired = NULL;  // replaced strings, freed at shutdown

static char **str_field(kx_config *cfg, const kx_cfg_field *f) {
  return (char **)((char *)cfg + f->offset);
}

static int32_t *int_field(kx_config *cfg, const kx_cfg_field *f) {
  return (int32_t *)((char *)cfg + f->offset);
}

static const char *str_or_empty(const char *s) {
  return s ? s : "";
}

// Frees the strings of a private record (not the effective one) and zeroes it.
static void record_clear(kx_config *cfg) {
  for (size_t i = 0; i < CFG_N_FIELDS; i++)
    if (cfg_fields[i].kind == KX_CFG_STRING) g_free(*str_field(cfg, &cfg_fields[i]));
  memset(cfg, 0, sizeof *cfg);
}

// Makes dst a deep copy of src; dst must be a private record.
static void record_copy(kx_config *dst, kx_config *src) {
  record_clear(dst);
  *dst = *src;
  for (size_t i = 0; i < CFG_N_FIELDS; i++)
    if (cfg_fields[i].kind == KX_CFG_STRING) {
      char **p = str_field(dst, &cfg_fields[i]);
      *p = g_strdup(str_or_empty(*p));
    }
}

const kx_config *kx_config_get(void) {
  return &g_config;
}

kx_config *kx_config_mut(void) {
  return &g_config;
}

const char *kx_config_path(void) {
  return g_config_path;
}

void kx_config_set_string(char **field, const char *value) {
  char *fresh = g_strdup(str_or_empty(value));
  char *old = (char *)g_atomic_pointer_get(field);
  g_atomic_pointer_set(field, fresh);
  if (old) {
    if (!g_retired) g_retired = g_ptr_array_new_with_free_func(g_free);
    g_ptr_array_add(g_retired, old);
  }
}

char *kx_config_dup_string(char *const *field) {
  // The load does not write; GLib's macro just does not take a const pointer.
  return g_strdup((const char *)g_atomic_pointer_get(const_cast<char **>(field)));
}

// ---------------------------------------------------------------------------
// Parsing one pair
// ---------------------------------------------------------------------------

static int parse_word(kx_cfg_kind kind, const char *value, int32_t *out) {
  const cfg_words *w = &k_kind_words[kind];
  for (size_t i = 0; i < w->map_len; i++)
    if (g_ascii_strcasecmp(value, w->map[i].word) == 0) {
      *out = w->map[i].value;
      return 1;
    }
  return 0;
}

// What applying one pair did.
enum pair_result {
  PAIR_APPLIED,
  PAIR_TRAILING_TEXT,  // an integer's leading digits were taken, the rest ignored
  PAIR_UNKNOWN_KEY,
  PAIR_BAD_VALUE,
};

// Decimal with optional sign; leading digits count, the rest is ignored.
// Saturates at 64 bits, then clamps to 32 bits. 0 without leading digits,
// 2 when text follows the digits, else 1.
static int parse_int32(const char *value, int32_t *out) {
  const char *p = value;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!g_ascii_isdigit(*p)) return 0;
  int64_t v = 0;
  for (; g_ascii_isdigit(*p); p++) {
    int d = *p - '0';
    v = v > (G_MAXINT64 - d) / 10 ? G_MAXINT64 : v * 10 + d;
  }
  if (negative) v = -v;
  if (v > G_MAXINT32) v = G_MAXINT32;
  if (v < G_MININT32) v = G_MININT32;
  *out = (int32_t)v;
  return *p ? 2 : 1;
}

// Applies one key and value to the effective record; unknown keys and values
// that do not parse change nothing.
static pair_result apply_pair(const char *key, const char *value) {
  const kx_cfg_field *f = NULL;
  for (size_t i = 0; i < CFG_N_FIELDS && !f; i++)
    if (strcmp(cfg_fields[i].key, key) == 0) f = &cfg_fields[i];
  if (!f) return PAIR_UNKNOWN_KEY;
  if (f->kind == KX_CFG_STRING) {
    kx_config_set_string(str_field(&g_config, f), value);
    return PAIR_APPLIED;
  }
  if (!value) return PAIR_BAD_VALUE;
  int32_t parsed;
  int ok = f->kind == KX_CFG_INT ? parse_int32(value, &parsed) : parse_word(f->kind, value, &parsed);
  if (!ok) return PAIR_BAD_VALUE;
  *int_field(&g_config, f) = parsed;
  return ok == 2 ? PAIR_TRAILING_TEXT : PAIR_APPLIED;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

// The first line of every file a save writes.
#define CONFIG_HEADER "# kestrava configuration\n"

// Lines of the file named on standard error at most; later ones are
// counted in one last warning, so that a file of garbage cannot flood it.
static const int MAX_NAMED_LINES = 20;

struct line_notes {
  const char *path;
  int named;
  int unnamed;
};

// Names line `number` of the file and what became of it, once.
static void note_line(line_notes *notes, int number, const char *format, ...) G_GNUC_PRINTF(3, 4);
static void note_line(line_notes *notes, int number, const char *format, ...) {
  if (notes->named >= MAX_NAMED_LINES) {
    notes->unnamed++;
    return;
  }
  va_list args;
  va_start(args, format);
  char *what = g_strdup_vprintf(format, args);
  va_end(args);
  g_warning("config: %s line %d%s", notes->path, number, what);
  g_free(what);
  notes->named++;
}

// Why a stripped line cannot be read as written ("holds ..." or "is ..."),
// or NULL: a damaged file shows itself by bytes that no saved or
// hand-written line holds.
static const char *line_damage(const char *line) {
  for (const unsigned char *p = (const unsigned char *)line; *p; p++)
    if ((*p < 0x20 && *p != '\t') || *p == 0x7f) return "holds a control byte";
  if (!g_utf8_validate(line, -1, NULL)) return "is not UTF-8";
  return NULL;
}

// Reads one line of the file (`length` bytes without its LF). `cut`: the
// line is the last of a file the browser saved and has no LF, so the file
// ends inside it.
static void read_line(line_notes *notes, int number, const char *bytes, size_t length, int cut) {
  // NOTE: a NUL would end the line's text early and let its head pass as
  // the whole value.
  if (memchr(bytes, '\0', length)) {
    note_line(notes, number, " ignored: it holds a NUL byte");
    return;
  }
  char *copy = g_strndup(bytes, length);
  char *line = g_strstrip(copy);  // also drops the CR of CRLF files
  if (!*line || *line == '#') {
    g_free(copy);
    return;
  }
  const char *damage = cut ? "is cut short (the file ends inside it)" : line_damage(line);
  char *eq = damage ? NULL : strchr(line, '=');
  if (damage) {
    note_line(notes, number, " ignored: it %s", damage);
  } else if (!eq) {
    note_line(notes, number, " ignored: it holds no \"=\"");
  } else {
    *eq = '\0';
    char *key = g_strstrip(line);
    char *value = g_strstrip(eq + 1);
    if (!*key) {
      note_line(notes, number, " ignored: it has no key");
    } else {
      switch (apply_pair(key, value)) {
        case PAIR_APPLIED:
          break;
        case PAIR_TRAILING_TEXT:
          note_line(notes, number, ": %s: the text after the number is ignored", key);
          break;
        case PAIR_UNKNOWN_KEY:
          note_line(notes, number, " ignored: unknown key \"%.64s\"", key);
          break;
        case PAIR_BAD_VALUE:
          note_line(notes, number, " ignored: \"%.64s\" is not a value of %s", value, key);
          break;
      }
    }
  }
  g_free(copy);
}

static void read_file(const char *path) {
  char *contents = NULL;
  gsize length = 0;
  GError *err = NULL;
  if (!g_file_get_contents(path, &contents, &length, &err)) {
    if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      g_warning("config: failed to read %s: %s", path, err->message);
    g_error_free(err);
    return;
  }
  line_notes notes = {path, 0, 0};
  // Every line a save writes ends with a LF, so in a file that begins with
  // the saved header a last line without one was cut short: a value cut
  // anywhere may still read as a value ("51" of "512"). A file written by
  // hand (without that header) may well end without a LF.
  size_t header = strlen(CONFIG_HEADER);
  int saved = length >= header && memcmp(contents, CONFIG_HEADER, header) == 0;
  const char *p = contents, *end = contents + length;
  for (int number = 1; p < end; number++) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    size_t line_length = lf ? (size_t)(lf - p) : (size_t)(end - p);
    read_line(&notes, number, p, line_length, saved && !lf);
    p += line_length + (lf ? 1 : 0);
  }
  if (notes.unnamed) g_warning("config: %s: %d more lines ignored", path, notes.unnamed);
  g_free(contents);
}

static void apply_environment(void) {
  static const struct {
    const char *var;
    const char *key;
  } off_switches[] = {
      {"KX_NO_CACHE", "cache_enabled"},
      {"KX_NO_LOCAL_STORAGE", "local_storage_enabled"},
      {"KX_NO_IMAGES", "images_enabled"},
      {"KX_NO_WATCHDOG", "watchdog_enabled"},
  };
  static const struct {
    const char *var;
    const char *key;
  } values[] = {
      {"KX_HOME_URL", "home_url"},       {"KX_USER_AGENT", "user_agent"},
      {"KX_HTTP_PROXY", "http_proxy"},   {"KX_HTTPS_PROXY", "https_proxy"},
      {"KX_NO_PROXY", "no_proxy"},       {"KX_GSK_RENDERER", "gsk_renderer"},
  };
  for (const auto &s : off_switches)
    if (g_getenv(s.var)) apply_pair(s.key, "false");  // set at all, even empty
  for (const auto &v : values) {
    const char *value = g_getenv(v.var);
    if (value && *value) apply_pair(v.key, value);
  }
}

void kx_config_init(void) {
  for (size_t i = 0; i < CFG_N_FIELDS; i++) {
    const kx_cfg_field *f = &cfg_fields[i];
    if (f->kind == KX_CFG_STRING)
      kx_config_set_string(str_field(&g_config, f), f->def_str);
    else
      *int_field(&g_config, f) = f->def_int;
  }
  g_free(g_config_path);
  g_config_path = g_build_filename(g_get_user_config_dir(), "kestrava", "kestrava.conf", NULL);
  read_file(g_config_path);
  record_copy(&g_file_values, &g_config);
  apply_environment();
  record_copy(&g_synced, &g_config);
}

void kx_config_shutdown(void) {
  for (size_t i = 0; i < CFG_N_FIELDS; i++)
    if (cfg_fields[i].kind == KX_CFG_STRING) g_free(*str_field(&g_config, &cfg_fields[i]));
  memset(&g_config, 0, sizeof g_config);
  record_clear(&g_file_values);
  record_clear(&g_synced);
  g_free(g_config_path);
  g_config_path = NULL;
  if (g_retired) g_ptr_array_free(g_retired, TRUE);
  g_retired = NULL;
}

// ---------------------------------------------------------------------------
// Saving and the dump
// ---------------------------------------------------------------------------

// The written word of a boolean or enumeration value; out of range gives the
// default's word.
static const char *value_word(const kx_cfg_field *f, int32_t value) {
  if (f->kind == KX_CFG_BOOL) return value ? "true" : "false";
  const cfg_words *w = &k_kind_words[f->kind];
  if (value >= 0 && (size_t)value < w->names_len) return w->names[value];
  return w->names[f->def_int];
}

// Fills out (a private record, owning its strings) with the values to write.
static void choose_values(kx_config *out) {
  memset(out, 0, sizeof *out);
  for (size_t i = 0; i < CFG_N_FIELDS; i++) {
    const kx_cfg_field *f = &cfg_fields[i];
    if (f->kind == KX_CFG_STRING) {
      const char *eff = str_or_empty(*str_field(&g_config, f));
      const char *synced = str_or_empty(*str_field(&g_synced, f));
      const char *file = str_or_empty(*str_field(&g_file_values, f));
      *str_field(out, f) = g_strdup(strcmp(eff, synced) != 0 ? eff : file);
    } else {
      int32_t eff = *int_field(&g_config, f);
      int32_t synced = *int_field(&g_synced, f);
      *int_field(out, f) = eff != synced ? eff : *int_field(&g_file_values, f);
    }
  }
}

static char *build_file_text(kx_config *vals) {
  GString *s = g_string_new(CONFIG_HEADER);
  for (size_t i = 0; i < CFG_N_FIELDS; i++) {
    const kx_cfg_field *f = &cfg_fields[i];
    if (f->kind == KX_CFG_STRING)
      g_string_append_printf(s, "%s = %s\n", f->key, str_or_empty(*str_field(vals, f)));
    else if (f->kind == KX_CFG_INT)
      g_string_append_printf(s, "%s = %d\n", f->key, (int)*int_field(vals, f));
    else
      g_string_append_printf(s, "%s = %s\n", f->key, value_word(f, *int_field(vals, f)));
  }
  return g_string_free(s, FALSE);
}

gboolean kx_config_save(GError **error) {
  if (!g_config_path) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, "config path not initialized");
    return FALSE;
  }

  kx_config vals;
  choose_values(&vals);

  // A line break inside a value would start a new line, that is a new key,
  // when the file is read back, and reading ignores a line of control bytes
  // or one that is not UTF-8 as damaged; refuse rather than write something
  // else.
  for (size_t i = 0; i < CFG_N_FIELDS; i++) {
    const kx_cfg_field *f = &cfg_fields[i];
    if (f->kind != KX_CFG_STRING) continue;
    const char *value = *str_field(&vals, f);
    const char *damage = strpbrk(value, "\r\n") ? "holds a line break" : line_damage(value);
    if (damage) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "config value of %s %s", f->key, damage);
      record_clear(&vals);
      return FALSE;
    }
  }

  char *dir = g_path_get_dirname(g_config_path);
  if (g_mkdir_with_parents(dir, 0700) != 0) {
    int saved = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved),
                "could not create config directory %s: %s", dir, g_strerror(saved));
    g_free(dir);
    record_clear(&vals);
    return FALSE;
  }
  g_free(dir);

  // The file may hold proxy credentials: owner-only, written to a temporary
  // file and moved into place (over the file a symbolic link in its place
  // names: the link stays).
  char *text = build_file_text(&vals);
  gboolean ok = kx_profile_file_replace(g_config_path, text, -1, 0600, error);
  g_free(text);
  if (ok) {
    record_clear(&g_file_values);
    g_file_values = vals;  // takes the strings
    record_copy(&g_synced, &g_config);
  } else {
    record_clear(&vals);
  }
  return ok;
}

static void dump_line(GString *s, const char *key, const char *value) {
  // Keys are padded so that "=" stands in the 23rd column; the one longer
  // key simply gets a single space.
  g_string_append_printf(s, "%-21s = %s\n", key, value);
}

static void dump_proxy(GString *s, const char *key, const char *proxy) {
  if (!proxy || !*proxy) {
    dump_line(s, key, "(none)");
    return;
  }
  char *masked = kx_net_proxy_mask(proxy);
  dump_line(s, key, masked);
  g_free(masked);
}

char *kx_config_dump(void) {
  const kx_config *c = &g_config;
  GString *s = g_string_new("# kestrava effective config\n");
  g_string_append_printf(s, "# file: %s\n", g_config_path ? g_config_path : "(none)");

  dump_line(s, "home_url", str_or_empty(c->home_url));
  dump_line(s, "user_agent", str_or_empty(c->user_agent));
  if (c->accept_language && *c->accept_language) {
    dump_line(s, "accept_language", c->accept_language);
  } else {
    char *autolang = g_strdup_printf("(auto: %s)", kx_net_default_accept_language());
    dump_line(s, "accept_language", autolang);
    g_free(autolang);
  }
  dump_line(s, "search_engine", str_or_empty(c->search_engine));
  dump_line(s, "gsk_renderer", c->gsk_renderer && *c->gsk_renderer ? c->gsk_renderer : "auto");
  dump_proxy(s, "http_proxy", c->http_proxy);
  dump_proxy(s, "https_proxy", c->https_proxy);
  dump_line(s, "no_proxy", c->no_proxy && *c->no_proxy ? c->no_proxy : "(none)");

  // The table holds the enumerations, then the booleans, then the integers,
  // which is the order of the dump.
  for (size_t i = 0; i < CFG_N_FIELDS; i++) {
    const kx_cfg_field *f = &cfg_fields[i];
    if (f->kind == KX_CFG_STRING) continue;
    int32_t v = *int_field(&g_config, f);
    if (f->kind == KX_CFG_INT) {
      char num[16];
      g_snprintf(num, sizeof num, "%d", (int)v);
      dump_line(s, f->key, num);
    } else {
      dump_line(s, f->key, value_word(f, v));
    }
  }
  return g_string_free(s, FALSE);
}
