// Presentational hints: legacy HTML attributes (bgcolor, width, align, font
// face, table borders and the like) turned into declaration text that the
// cascade applies with author origin and specificity zero, and the cache of
// small sheets through which hint texts and style attributes are parsed.
//
// Every number is written with GLib's ASCII formatting so that the text
// reads back the same whatever LC_NUMERIC says.
#include "style/ua.h"

#include <string.h>

#include "style/sheet.h"

const double kx_hint_font_size_factors[7] = {0.63, 0.82, 1.0, 1.13, 1.5, 2.0, 3.0};

// ---------------------------------------------------------------------------
// Declaration-sheet cache
// ---------------------------------------------------------------------------
//
// Two generations: `live` answers lookups; when it is full it becomes
// `retired` and a new empty table takes its place, and only the previous
// retired generation is freed. A sheet handed out stays valid for at least
// KX_DECL_SHEET_CACHE_MAX further calls, so the cascade can keep borrowing
// the hint sheet of an element while it asks for the element's style
// attribute, even when that request empties the cache.

// A process-wide cache of parsed declaration text, keyed by the text and
// the viewport it was parsed at (the viewport of the record it was asked
// with), so pages of any size share it and none sees another's viewport.
// Threading: used by the thread that runs style passes only; no lock.
static GHashTable *g_decl_sheet_cache = NULL;    // "viewport\ntext" (owned) -> kx_stylesheet (owned)
static GHashTable *g_decl_sheet_retired = NULL;  // the generation dropped last

static void sheet_destroy(gpointer sheet) { kx_css_stylesheet_free((kx_stylesheet *)sheet); }

static GHashTable *decl_cache_new(void) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, sheet_destroy);
}

kx_stylesheet *kx_css_cached_decl_sheet(const kx_style_env *env, const char *text) {
  if (!text || !*text)
    return NULL;
  if (!g_decl_sheet_cache)
    g_decl_sheet_cache = decl_cache_new();
  // Keyed by the viewport too: viewport units in calc() are resolved as
  // the text is parsed.
  char viewport[CSS_VIEWPORT_KEY_SIZE];
  css_viewport_key(env, viewport);
  char *key = g_strconcat(viewport, "\n", text, NULL);
  kx_stylesheet *sheet = (kx_stylesheet *)g_hash_table_lookup(g_decl_sheet_cache, key);
  if (sheet) {
    g_free(key);
    return sheet;
  }
  if (g_hash_table_size(g_decl_sheet_cache) >= KX_DECL_SHEET_CACHE_MAX) {
    if (g_decl_sheet_retired)
      g_hash_table_destroy(g_decl_sheet_retired);
    g_decl_sheet_retired = g_decl_sheet_cache;
    g_decl_sheet_cache = decl_cache_new();
  }
  char *wrapped = g_strconcat("* { ", text, " }", NULL);
  sheet = kx_css_stylesheet_parse(env, wrapped, -1);
  g_free(wrapped);
  g_hash_table_insert(g_decl_sheet_cache, key, sheet);
  return sheet;
}

guint kx_css_decl_sheet_cache_size(void) {
  return g_decl_sheet_cache ? g_hash_table_size(g_decl_sheet_cache) : 0;
}

// ---------------------------------------------------------------------------
// Legacy colours
// ---------------------------------------------------------------------------

static int is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 0;
}

// The legacy rules for a text the CSS parser refused (start..end, trimmed,
// not empty): every code point becomes hex digits, then the digits are cut
// into three components.
static void legacy_color(const char *start, const char *end, uint8_t *r, uint8_t *g, uint8_t *b) {
  GString *digits = g_string_sized_new(256);
  int code_points = 0;
  const char *p = start;
  while (p < end && code_points < 128) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    gsize step;
    if (c == (gunichar)-1 || c == (gunichar)-2) {
      c = (guchar)*p;  // a stray byte counts as one code point
      step = 1;
    } else {
      step = (gsize)(g_utf8_next_char(p) - p);
    }
    if (c > 0xFFFF) {
      // Replaced by "00" before the text is cut, so it counts twice.
      g_string_append_c(digits, '0');
      if (++code_points < 128)
        g_string_append_c(digits, '0');
    } else if (code_points == 0 && c == '#') {
      // a first "#" is dropped (it still counts towards the 128)
    } else {
      g_string_append_c(digits, c < 0x80 && g_ascii_isxdigit((char)c) ? (char)c : '0');
    }
    code_points++;
    p += step;
  }
  if (digits->len == 0)
    g_string_append_c(digits, '0');
  while (digits->len % 3 != 0)
    g_string_append_c(digits, '0');
  gsize length = digits->len / 3;
  const char *components[3] = {digits->str, digits->str + length, digits->str + 2 * length};
  if (length > 8) {
    for (int i = 0; i < 3; i++)
      components[i] += length - 8;
    length = 8;
  }
  while (length > 2 && components[0][0] == '0' && components[1][0] == '0' &&
         components[2][0] == '0') {
    for (int i = 0; i < 3; i++)
      components[i]++;
    length--;
  }
  uint8_t *outputs[3] = {r, g, b};
  for (int i = 0; i < 3; i++) {
    const char *c = components[i];
    *outputs[i] = (uint8_t)(length == 1 ? hex_value(c[0]) : hex_value(c[0]) * 16 + hex_value(c[1]));
  }
  g_string_free(digits, TRUE);
}

int attr_is_color(const char *text, uint8_t *red, uint8_t *green, uint8_t *blue, uint8_t *alpha) {
  if (!text)
    return 0;
  const char *start = text;
  const char *end = text + strlen(text);
  while (start < end && is_html_space(*start))
    start++;
  while (end > start && is_html_space(end[-1]))
    end--;
  if (start == end)
    return 0;
  char *trimmed = g_strndup(start, (gsize)(end - start));
  uint8_t r = 0, g = 0, b = 0, a = 255;
  if (!kx_css_parse_color(trimmed, &r, &g, &b, &a)) {
    a = 255;
    legacy_color(start, end, &r, &g, &b);
  }
  g_free(trimmed);
  *red = r;
  *green = g;
  *blue = b;
  *alpha = a;
  return 1;
}

// ---------------------------------------------------------------------------
// Hint builder
// ---------------------------------------------------------------------------

static void append_number(GString *out, const char *format, double number) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_string_append(out, g_ascii_formatd(buf, sizeof buf, format, number));
}

// "<property>: rgba(r,g,b,a);" for a non-empty colour attribute.
static void append_color_hint(GString *out, const char *property, const char *value) {
  uint8_t r, g, b, a;
  if (!value || !*value || !attr_is_color(value, &r, &g, &b, &a))
    return;
  g_string_append_printf(out, "%s: rgba(%u,%u,%u,", property, (unsigned)r, (unsigned)g,
                         (unsigned)b);
  append_number(out, "%g", a / 255.0);
  g_string_append(out, ");");
}

static int name_in(const char *name, const char *const *names, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (strcmp(name, names[i]) == 0)
      return 1;
  return 0;
}
#define NAME_IN(name, list) name_in(name, list, G_N_ELEMENTS(list))

// The value lower-cased when it equals one of the words (ASCII
// case-insensitive), else NULL.
static const char *word_in(const char *value, const char *const *words, size_t count) {
  if (!value)
    return NULL;
  for (size_t i = 0; i < count; i++)
    if (g_ascii_strcasecmp(value, words[i]) == 0)
      return words[i];
  return NULL;
}
#define WORD_IN(value, list) word_in(value, list, G_N_ELEMENTS(list))

static int64_t attr_int(const char *value, int32_t max) { return kx_parse_int(value, 0, 0, max); }

// "width: ...;" or "height: ...;" from a number at the start of the value.
static void append_dimension_hint(GString *out, const char *property, const char *value) {
  if (!value)
    return;
  const char *p = value;
  while (is_html_space(*p))
    p++;
  double number;
  if (!css_read_number(&p, p + strlen(p), &number))
    return;
  g_string_append_printf(out, "%s: ", property);
  append_number(out, "%g", number);
  g_string_append(out, *p == '%' ? "%;" : "px;");
}

// font-family with the whole face as one quoted family; control bytes and
// quotes are escaped so that the text cannot leave the string.
static void append_quoted_family(GString *out, const char *face) {
  g_string_append(out, "font-family: \"");
  for (const char *p = face; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c < 32 || c == 127)
      g_string_append_printf(out, "\\%X ", (unsigned)c);
    else if (c == '"' || c == '\\')
      g_string_append_printf(out, "\\%c", c);
    else
      g_string_append_c(out, (char)c);
  }
  g_string_append(out, "\";");
}

static const kx_node *nearest_table(const kx_node *element) {
  for (const kx_node *p = element->parent; p; p = p->parent)
    if (p->kind == KX_NODE_ELEMENT && p->name && g_ascii_strcasecmp(p->name, "table") == 0)
      return p;
  return NULL;
}

static const char *const kTextAlign[] = {"left", "center", "right", "justify"};
static const char *const kVAlign[] = {"top", "middle", "bottom", "baseline"};

static void hints_lists(GString *out, const kx_node *el, const char *name) {
  if (strcmp(name, "ol") == 0) {
    static const char *const kOlTypes[][2] = {{"1", "decimal"},     {"a", "lower-alpha"},
                                              {"A", "upper-alpha"}, {"i", "lower-roman"},
                                              {"I", "upper-roman"}};
    const char *type = kx_element_get_attr(el, "type");
    for (const auto &row : kOlTypes)
      if (type && strcmp(type, row[0]) == 0)
        g_string_append_printf(out, "list-style-type: %s;", row[1]);
  }
  if (strcmp(name, "ul") == 0) {
    static const char *const kUlTypes[] = {"disc", "circle", "square"};
    const char *word = WORD_IN(kx_element_get_attr(el, "type"), kUlTypes);
    if (word)
      g_string_append_printf(out, "list-style-type: %s;", word);
  }
}

static void hints_font(GString *out, const kx_node *el, const char *name) {
  if (strcmp(name, "body") == 0)
    append_color_hint(out, "color", kx_element_get_attr(el, "text"));
  if (strcmp(name, "font") != 0)
    return;
  append_color_hint(out, "color", kx_element_get_attr(el, "color"));
  const char *face = kx_element_get_attr(el, "face");
  if (face && *face) {
    static const char *const kGeneric[] = {
        "serif",         "sans-serif", "monospace",    "cursive",    "fantasy",
        "system-ui",     "ui-serif",   "ui-sans-serif", "ui-monospace", "ui-rounded",
        "math",          "emoji",      "fangsong"};
    if (WORD_IN(face, kGeneric))
      g_string_append_printf(out, "font-family: %s;", face);
    else
      append_quoted_family(out, face);
  }
  int64_t size = attr_int(kx_element_get_attr(el, "size"), 100);
  if (size >= 1 && size <= 7) {
    g_string_append(out, "font-size: ");
    append_number(out, "%.2f", kx_hint_font_size_factors[size - 1]);
    g_string_append(out, "em;");
  }
}

static void hints_size(GString *out, const kx_node *el, const char *name) {
  static const char *const kWidth[] = {"td",     "th",    "table",  "img",    "hr",
                                       "col",    "colgroup", "iframe", "video", "canvas",
                                       "object", "embed", "pre"};
  static const char *const kHeight[] = {"td",     "th",    "table",  "img",    "tr",
                                        "iframe", "video", "canvas", "object", "embed"};
  if (NAME_IN(name, kWidth))
    append_dimension_hint(out, "width", kx_element_get_attr(el, "width"));
  if (NAME_IN(name, kHeight))
    append_dimension_hint(out, "height", kx_element_get_attr(el, "height"));
}

static void hints_table(GString *out, const kx_node *el, const char *name) {
  if (strcmp(name, "table") == 0) {
    int64_t border = attr_int(kx_element_get_attr(el, "border"), 100);
    if (border > 0)
      g_string_append_printf(out, "border: %dpx solid #888;", (int)border);
    const char *spacing = kx_element_get_attr(el, "cellspacing");
    if (spacing)
      g_string_append_printf(out, "border-spacing: %dpx;", (int)attr_int(spacing, 1000));
  }
  if (strcmp(name, "td") != 0 && strcmp(name, "th") != 0)
    return;
  const kx_node *table = nearest_table(el);
  if (table) {
    const char *padding = kx_element_get_attr(table, "cellpadding");
    if (padding && *padding)
      g_string_append_printf(out, "padding: %dpx;", (int)attr_int(padding, 1000));
    if (attr_int(kx_element_get_attr(table, "border"), 100) >= 1)
      g_string_append(out, "border: 1px solid #a0a0a0;");
  }
  if (kx_element_get_attr(el, "nowrap"))
    g_string_append(out, "white-space: nowrap;");
  const char *align = WORD_IN(kx_element_get_attr(el, "align"), kTextAlign);
  if (align)
    g_string_append_printf(out, "text-align: %s;", align);
  const char *valign = WORD_IN(kx_element_get_attr(el, "valign"), kVAlign);
  if (valign)
    g_string_append_printf(out, "vertical-align: %s;", valign);
}

static void hints_align(GString *out, const kx_node *el, const char *name) {
  const char *align = WORD_IN(kx_element_get_attr(el, "align"), kTextAlign);
  int is_table = strcmp(name, "table") == 0;
  if (is_table && align && (strcmp(align, "left") == 0 || strcmp(align, "right") == 0)) {
    g_string_append_printf(out, "float: %s;", align);
    return;
  }
  if (is_table && align && strcmp(align, "center") == 0) {
    g_string_append(out, "margin-left: auto; margin-right: auto;");
    return;
  }
  static const char *const kBlocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "table"};
  if (align && NAME_IN(name, kBlocks))
    g_string_append_printf(out, "text-align: %s;", align);
}

static void hints_img(GString *out, const kx_node *el, const char *name) {
  if (strcmp(name, "img") != 0)
    return;
  static const char *const kFloats[] = {"left", "right"};
  const char *align = WORD_IN(kx_element_get_attr(el, "align"), kFloats);
  if (align)
    g_string_append_printf(out, "float: %s;", align);
  const char *hspace = kx_element_get_attr(el, "hspace");
  if (hspace && *hspace) {
    int n = (int)attr_int(hspace, 1000);
    g_string_append_printf(out, "margin-left: %dpx; margin-right: %dpx;", n, n);
  }
  const char *vspace = kx_element_get_attr(el, "vspace");
  if (vspace && *vspace) {
    int n = (int)attr_int(vspace, 1000);
    g_string_append_printf(out, "margin-top: %dpx; margin-bottom: %dpx;", n, n);
  }
  int64_t border = attr_int(kx_element_get_attr(el, "border"), 100);
  if (border > 0)
    g_string_append_printf(out, "border: %dpx solid;", (int)border);
}

static void hints_hr(GString *out, const kx_node *el, const char *name) {
  if (strcmp(name, "hr") != 0)
    return;
  static const char *const kHrAlign[][2] = {
      {"center", "margin-left: auto; margin-right: auto;"},
      {"left", "margin-left: 0; margin-right: auto;"},
      {"right", "margin-left: auto; margin-right: 0;"}};
  const char *align = kx_element_get_attr(el, "align");
  for (const auto &row : kHrAlign)
    if (align && g_ascii_strcasecmp(align, row[0]) == 0)
      g_string_append(out, row[1]);
  append_color_hint(out, "color", kx_element_get_attr(el, "color"));
  int64_t size = attr_int(kx_element_get_attr(el, "size"), 1000);
  if (size > 0)
    g_string_append_printf(out, "height: %dpx;", (int)size);
}

static void hints_br(GString *out, const kx_node *el, const char *name) {
  if (strcmp(name, "br") != 0)
    return;
  static const char *const kClear[][2] = {
      {"left", "left"}, {"right", "right"}, {"all", "both"}, {"both", "both"}};
  const char *clear = kx_element_get_attr(el, "clear");
  for (const auto &row : kClear)
    if (clear && g_ascii_strcasecmp(clear, row[0]) == 0)
      g_string_append_printf(out, "clear: %s;", row[1]);
}

char *presentational_hints_css(const kx_node *element) {
  if (!element || element->kind != KX_NODE_ELEMENT || !element->name)
    return g_strdup("");
  // Every hint comes from an attribute of the element, but a cell's, which
  // come from its table's: most elements have none to look for.
  if (!element->attrs && element->tag_id != KX_TAG_TD && element->tag_id != KX_TAG_TH)
    return g_strdup("");
  const char *name = element->name;
  GString *out = g_string_new(NULL);
  // The order of these steps is the order of the declarations, which
  // decides between hints that set the same property.
  hints_lists(out, element, name);
  append_color_hint(out, "background-color", kx_element_get_attr(element, "bgcolor"));
  hints_font(out, element, name);
  hints_size(out, element, name);
  hints_table(out, element, name);
  hints_align(out, element, name);
  hints_img(out, element, name);
  hints_hr(out, element, name);
  hints_br(out, element, name);
  return g_string_free(out, FALSE);
}
