// Style readers: the small functions through which layout, painting and the
// bindings take values out of a computed style without knowing the value
// records. They keep no state.
#include "style/ua.h"

#include <math.h>
#include <string.h>

#include <string>

#include "style/cascade.h"

static const kx_css_value *slot(const kx_style *style, int32_t property) {
  if (!style || property < 0 || property >= KX_PROP_COUNT)
    return NULL;
  return style->values[property];
}

const char *kx_style_keyword(const kx_style *style, int32_t property) {
  const kx_css_value *value = slot(style, property);
  if (!value || value->kind != KX_CSS_KEYWORD)
    return NULL;
  return value->text;
}

kx_keyword_id kx_style_keyword_id(const kx_style *style, int32_t property) {
  return kx_css_keyword_of(slot(style, property));
}

kx_keyword_id kx_css_keyword_of(const kx_css_value *value) {
  if (!value || value->kind != KX_CSS_KEYWORD || !value->text)
    return KX_KW__NONE;
  return value->keyword;
}

int kx_css_keyword_is(const kx_css_value *value, const char *word) {
  if (!value || !word || value->kind != KX_CSS_KEYWORD || !value->text)
    return 0;
  return strcmp(value->text, word) == 0 ? 1 : 0;
}

double kx_css_length_or(const kx_css_value *value, double fallback) {
  if (!value)
    return fallback;
  if (value->kind == KX_CSS_LENGTH &&
      (value->length.unit == KX_UNIT_PX || value->length.unit == KX_UNIT_NUMBER))
    return value->length.number;
  if (value->kind == KX_CSS_MIX)
    return value->mix.px;
  return fallback;
}

// ---------------------------------------------------------------------------
// Font weight
// ---------------------------------------------------------------------------

int kx_css_font_weight_number(const kx_css_value *value, int parent_weight) {
  if (!value || value->kind != KX_CSS_KEYWORD || !value->text)
    return parent_weight;
  const char *text = value->text;
  int base = parent_weight > 0 ? parent_weight : 400;
  if (g_ascii_strcasecmp(text, "normal") == 0)
    return 400;
  if (g_ascii_strcasecmp(text, "bold") == 0)
    return 700;
  // Computed styles hold bolder and lighter resolved already; a raw value
  // steps from the given weight by the CSS Fonts table.
  if (g_ascii_strcasecmp(text, "bolder") == 0)
    return base < 350 ? 400 : base < 550 ? 700 : base < 900 ? 900 : base;
  if (g_ascii_strcasecmp(text, "lighter") == 0)
    return base < 100 ? base : base < 550 ? 100 : base < 750 ? 400 : 700;
  if (g_ascii_isdigit(text[0])) {
    int weight = (int)kx_parse_int(text, base, 1, 1000);
    if (weight < 100)
      weight = 100;
    weight = (weight + 50) / 100 * 100;
    return weight > 1000 ? 1000 : weight;
  }
  return parent_weight;
}

// ---------------------------------------------------------------------------
// Font family
// ---------------------------------------------------------------------------

// One list item [start, end): quotes removed, escapes resolved, whitespace
// collapsed and trimmed. Returns owned; "" for an empty item.
static char *clean_family(const char *start, const char *end) {
  while (start < end && css_is_ws(*start))
    start++;
  while (end > start && css_is_ws(end[-1]))
    end--;
  if (end - start >= 2 && (*start == '"' || *start == '\'') && end[-1] == *start) {
    start++;
    end--;
  }
  GString *out = g_string_sized_new((gsize)(end - start));
  int pending_space = 0;
  for (const char *p = start; p < end; p++) {
    char c = *p;
    if (c == '\\' && p + 1 < end)
      c = *++p;  // the escaped byte stands for itself
    else if (css_is_ws(c)) {
      pending_space = 1;
      continue;
    }
    if (pending_space && out->len > 0)
      g_string_append_c(out, ' ');
    pending_space = 0;
    g_string_append_c(out, c);
  }
  return g_string_free(out, FALSE);
}

static int starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int family_skipped(const char *lower) {
  static const char *const kSkipped[] = {"inherit",        "initial",           "unset",
                                         "revert",         "revert-layer",      "-apple-system",
                                         "blinkmacsystemfont"};
  for (const char *word : kSkipped)
    if (strcmp(lower, word) == 0)
      return 1;
  return strstr(lower, "linux libertine") != NULL || starts_with(lower, "libertinus") ||
         starts_with(lower, "var(");
}

// The generic family a lower-cased item maps to, or NULL.
static const char *family_generic(const char *lower) {
  static const char *const kSans[] = {"system-ui", "ui-sans-serif", "sans-serif",
                                      "arial",     "helvetica",     "segoe ui"};
  static const char *const kSansPrefixes[] = {"roboto", "sf pro", "sfpro", "optimistic text"};
  static const char *const kSelf[] = {"cursive", "fantasy", "emoji", "math", "fangsong"};
  for (const char *word : kSans)
    if (strcmp(lower, word) == 0)
      return "sans-serif";
  for (const char *prefix : kSansPrefixes)
    if (starts_with(lower, prefix))
      return "sans-serif";
  if (strcmp(lower, "ui-serif") == 0 || strcmp(lower, "serif") == 0)
    return "serif";
  if (strcmp(lower, "ui-monospace") == 0 || strcmp(lower, "monospace") == 0)
    return "monospace";
  for (const char *word : kSelf)
    if (strcmp(lower, word) == 0)
      return word;
  return NULL;
}

// Decides one cleaned item: returns owned family, or NULL to go on. Sets
// *asked_installed when the answer came from the installed-font callback.
static char *family_pick(kx_node *document, const char *item, int *asked_installed) {
  if (!*item)
    return NULL;
  kx_font_alias_fn alias = kx_css_font_alias_cb();
  char *mapped = alias ? alias(document, item) : NULL;
  if (mapped) {
    if (*mapped)
      return mapped;
    g_free(mapped);
    return NULL;
  }
  char *lower = g_ascii_strdown(item, -1);
  char *result = NULL;
  if (!family_skipped(lower)) {
    const char *generic = family_generic(lower);
    if (generic) {
      result = g_strdup(generic);
    } else {
      kx_font_available_fn available = kx_css_font_available_cb();
      if (available)
        *asked_installed = 1;
      if (!available || available(item))
        result = g_strdup(item);
    }
  }
  g_free(lower);
  return result;
}

// OPTIMIZATION: a page maps the same few family lists for every run of
// text. Answers that rest on the list and the alias alone (not on which
// fonts are installed) are kept per thread, by page and list, while the
// font sources stay the same (kx_css_font_sources_generation), in a small
// direct-mapped table.
namespace {

struct family_memo_slot {
  std::string in, out;
  const kx_node *document;  // compared only, never followed
  guint generation;
  int used;
};

enum { FAMILY_MEMO_SLOTS = 8 };
thread_local family_memo_slot t_family_memo[FAMILY_MEMO_SLOTS];

char *family_for_pango_uncached(kx_node *document, const char *family_list, int *asked_installed);

}  // namespace

char *kx_css_font_family_for_pango(const kx_style_env *env, const char *family_list) {
  return kx_css_font_family_for_pango_in(env ? env->document : NULL, family_list);
}

char *kx_css_font_family_for_pango_in(kx_node *document, const char *family_list) {
  if (!family_list || !*family_list)
    return g_strdup("sans-serif");
  guint generation = kx_css_font_sources_generation();
  family_memo_slot &slot = t_family_memo[g_str_hash(family_list) % FAMILY_MEMO_SLOTS];
  if (slot.used && slot.generation == generation && slot.document == document &&
      slot.in == family_list)
    return g_strdup(slot.out.c_str());
  int asked_installed = 0;
  char *out = family_for_pango_uncached(document, family_list, &asked_installed);
  if (!asked_installed) {
    slot.in = family_list;
    slot.out = out;
    slot.document = document;
    slot.generation = generation;
    slot.used = 1;
  }
  return out;
}

namespace {

char *family_for_pango_uncached(kx_node *document, const char *family_list, int *asked_installed) {
  const char *p = family_list;
  const char *item = p;
  char quote = 0;
  for (;; p++) {
    char c = *p;
    if (c && quote) {
      if (c == '\\' && p[1])
        p++;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == ',' || !c) {
      char *cleaned = clean_family(item, p);
      char *picked = family_pick(document, cleaned, asked_installed);
      g_free(cleaned);
      if (picked)
        return picked;
      if (!c)
        break;
      item = p + 1;
    }
  }
  return g_strdup("sans-serif");
}

}  // namespace

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

// A length in px for the column readers: 1 with *px set, 0 for a unit they
// do not resolve.
static int column_length_px(const kx_style_env *env, const kx_css_len *length, double available,
                            double *px) {
  switch (length->unit) {
    case KX_UNIT_PX:
    case KX_UNIT_NUMBER:
      *px = length->number;
      return 1;
    case KX_UNIT_EM:
    case KX_UNIT_REM:
      *px = length->number * 16.0;
      return 1;
    case KX_UNIT_PCT:
      *px = length->number / 100.0 * available;
      return 1;
    case KX_UNIT_VW:
      *px = length->number / 100.0 * kx_css_viewport_w(env);
      return 1;
    case KX_UNIT_VH:
      *px = length->number / 100.0 * kx_css_viewport_h(env);
      return 1;
    default:
      return 0;
  }
}

static double used_column_gap(const kx_style_env *env, const kx_style *style, double available) {
  const kx_css_value *column_gap = style->values[KX_PROP_COLUMN_GAP];
  const kx_css_value *gap = style->values[KX_PROP_GAP];
  double px = -1;
  int found = 0;
  if (column_gap && column_gap->kind == KX_CSS_LENGTH)
    found = column_length_px(env, &column_gap->length, available, &px);
  else if (gap && gap->kind == KX_CSS_LENGTH)
    found = column_length_px(env, &gap->length, available, &px);
  else if (gap && gap->kind == KX_CSS_MIX) {
    px = gap->mix.percent / 100.0 * available + gap->mix.px;
    found = 1;
  }
  // NaN (from a NaN width) counts as unusable too.
  if (!found || !(px >= 0))
    return 16.0;
  return px;
}

// A count as an int no larger than KX_CSS_MAX_COLUMNS; huge counts would
// overflow the conversion and make layout loop over millions of columns.
static int clamp_columns(double count) {
  if (!(count >= 1))
    return 1;
  if (count >= (double)KX_CSS_MAX_COLUMNS)
    return KX_CSS_MAX_COLUMNS;
  return (int)count;
}

int kx_css_used_column_count(const kx_style_env *env, const kx_style *style, double *gap,
                             double available_width) {
  if (!style) {
    if (gap)
      *gap = 16.0;
    return 1;
  }
  double g = used_column_gap(env, style, available_width);
  if (gap)
    *gap = g;
  const kx_css_value *count = style->values[KX_PROP_COLUMN_COUNT];
  if (count && count->kind == KX_CSS_LENGTH && count->length.number >= 2)
    return clamp_columns(floor(count->length.number + 0.5));
  const kx_css_value *width = style->values[KX_PROP_COLUMN_WIDTH];
  if (!width || width->kind != KX_CSS_LENGTH)
    return 1;
  double w;
  if (!column_length_px(env, &width->length, available_width, &w))
    return 1;
  if (w > 1 && available_width > g + w) {
    double n = floor((available_width + g) / (w + g));
    return n < 2 ? 1 : clamp_columns(n);
  }
  return 1;
}
