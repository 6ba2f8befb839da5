// Container queries: the map of query containers that the render pipeline
// fills after its first layout, the map installed for the second style pass,
// and the evaluation of one @container condition against one container.
//
// Conditions are read by pointer scanning like every CSS text here; nested
// groups recurse at most KX_CQ_MAX_DEPTH levels, so hostile nesting costs at
// most that many scans of the text and never deepens the stack further.
#include "style/ua.h"

#include <math.h>
#include <string.h>

// ---------------------------------------------------------------------------
// The container map
// ---------------------------------------------------------------------------

void cq_container_free(kx_cq_container *record) {
  if (!record)
    return;
  g_free(record->name);
  g_free(record);
}

static void cq_container_destroy(gpointer record) { cq_container_free((kx_cq_container *)record); }

kx_css_container_map *kx_css_container_map_new(void) {
  return g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, cq_container_destroy);
}

void kx_css_container_map_free(kx_css_container_map *map) {
  if (map)
    g_hash_table_destroy(map);
}

void kx_css_container_map_add(kx_css_container_map *map, kx_node *node, const char *type,
                              const char *name, double width, double height) {
  if (!map || !node || !type)
    return;
  kx_cq_container *record = g_new0(kx_cq_container, 1);
  record->type = g_ascii_strcasecmp(type, "size") == 0 ? KX_CQ_SIZE : KX_CQ_INLINE_SIZE;
  record->name = (name && g_ascii_strcasecmp(name, "none") != 0) ? g_strdup(name) : NULL;
  record->width = width;
  record->height = height;
  // g_hash_table_insert frees the earlier record of the node.
  g_hash_table_insert(map, node, record);
}

const kx_cq_container *kx_css_container_map_lookup(const kx_css_container_map *map,
                                                   const kx_node *node) {
  if (!map || !node)
    return NULL;
  return (const kx_cq_container *)g_hash_table_lookup((GHashTable *)map, node);
}


// ---------------------------------------------------------------------------
// Lengths
// ---------------------------------------------------------------------------

static int prefix_ci(const char *text, const char *prefix) {
  return g_ascii_strncasecmp(text, prefix, strlen(prefix)) == 0;
}

double cq_length_px(const char *text, double base) {
  if (!text)
    return -1;
  const char *p = text;
  const char *end = text + strlen(text);
  double number;
  if (!css_read_number(&p, end, &number))
    return -1;
  p = css_skip_ws(p, end);
  if (p == end || *p == ')' || prefix_ci(p, "px"))
    return number;
  if (prefix_ci(p, "rem") || prefix_ci(p, "em"))
    return number * 16.0;
  if (*p == '%')
    return number / 100.0 * base;
  return -1;
}

// ---------------------------------------------------------------------------
// Feature tests
// ---------------------------------------------------------------------------

// The container dimension a feature name asks for: 1 with *dimension set,
// 0 when the feature is not a size feature or the container cannot answer
// it (height of an inline-size container).
static int feature_dimension(const char *name, const kx_cq_container *c, double *dimension) {
  if (g_ascii_strcasecmp(name, "width") == 0 || g_ascii_strcasecmp(name, "inline-size") == 0) {
    *dimension = c->width;
    return 1;
  }
  if (g_ascii_strcasecmp(name, "height") == 0 || g_ascii_strcasecmp(name, "block-size") == 0) {
    if (c->type != KX_CQ_SIZE)
      return 0;
    *dimension = c->height;
    return 1;
  }
  return 0;
}

static int is_size_feature(const char *word) {
  return g_ascii_strcasecmp(word, "width") == 0 || g_ascii_strcasecmp(word, "inline-size") == 0 ||
         g_ascii_strcasecmp(word, "height") == 0 || g_ascii_strcasecmp(word, "block-size") == 0;
}

// "(name: value)": min- and max- prefixes only in lower case.
static int colon_test(const char *text, const char *colon, const kx_cq_container *c) {
  char *name = css_trim_dup_range(text, colon);
  char *value = css_trim_dup_range(colon + 1, text + strlen(text));
  int kind = 0;  // 0 exact, 1 min, 2 max
  const char *feature = name;
  if (strncmp(name, "min-", 4) == 0) {
    kind = 1;
    feature += 4;
  } else if (strncmp(name, "max-", 4) == 0) {
    kind = 2;
    feature += 4;
  }
  int result = 0;
  double dimension;
  if (feature_dimension(feature, c, &dimension)) {
    double v = cq_length_px(value, dimension);
    if (v >= 0) {
      if (kind == 1)
        result = dimension >= v;
      else if (kind == 2)
        result = dimension <= v;
      else
        result = trunc(dimension) == trunc(v);  // integer parts, without casts that can overflow
    }
  }
  g_free(name);
  g_free(value);
  return result;
}

// 1 when `left op right` holds for one of the four accepted operators; any
// other operator text is 0.
static int compare_op(double left, const char *op, double right) {
  if (strcmp(op, "<") == 0)
    return left < right;
  if (strcmp(op, "<=") == 0)
    return left <= right;
  if (strcmp(op, ">") == 0)
    return left > right;
  if (strcmp(op, ">=") == 0)
    return left >= right;
  return 0;
}

static int is_op_char(char c) { return c == '<' || c == '>' || c == '='; }

// Range syntax: "(400px < width <= 500px)" and the like.
static int range_test(const char *text, const kx_cq_container *c) {
  // Put blanks around every run of operator characters, then split into
  // words.
  GString *spaced = g_string_sized_new(strlen(text) + 8);
  for (const char *p = text; *p;) {
    if (is_op_char(*p)) {
      g_string_append_c(spaced, ' ');
      while (*p && is_op_char(*p))
        g_string_append_c(spaced, *p++);
      g_string_append_c(spaced, ' ');
    } else {
      g_string_append_c(spaced, css_is_ws(*p) ? ' ' : *p);
      p++;
    }
  }
  GPtrArray *words = g_ptr_array_new();
  for (char *p = spaced->str; *p;) {
    while (*p == ' ')
      p++;
    if (!*p)
      break;
    g_ptr_array_add(words, p);
    while (*p && *p != ' ')
      p++;
    if (*p)
      *p++ = '\0';
  }
  int result = 0;
  int feature = -1;
  for (guint i = 0; i < words->len; i++)
    if (is_size_feature((const char *)words->pdata[i]))
      feature = (int)i;
  double dimension;
  if (feature >= 0 &&
      feature_dimension((const char *)words->pdata[feature], c, &dimension)) {
    int compared = 0;
    int holds = 1;
    if (feature >= 2) {
      double v = cq_length_px((const char *)words->pdata[feature - 2], dimension);
      const char *op = (const char *)words->pdata[feature - 1];
      compared++;
      if (v < 0 || !compare_op(v, op, dimension))
        holds = 0;
    }
    if ((guint)feature + 2 < words->len) {
      double v = cq_length_px((const char *)words->pdata[feature + 2], dimension);
      const char *op = (const char *)words->pdata[feature + 1];
      compared++;
      if (v < 0 || !compare_op(dimension, op, v))
        holds = 0;
    }
    result = compared > 0 && holds;
  }
  g_ptr_array_free(words, TRUE);
  g_string_free(spaced, TRUE);
  return result;
}

static int feature_test(const char *text, const kx_cq_container *c) {
  const char *colon = strchr(text, ':');
  return colon ? colon_test(text, colon, c) : range_test(text, c);
}

// ---------------------------------------------------------------------------
// Conditions
// ---------------------------------------------------------------------------

// For p at "(": the position of its matching ")", or end when it has none.
static const char *matching_paren(const char *p, const char *end) {
  const char *close = css_block_close(p, end);
  return close ? close : end;
}

int cq_eval_expr(const char *text, const kx_cq_container *container, int depth) {
  if (depth > KX_CQ_MAX_DEPTH || !container)
    return 0;
  if (!text)
    return 1;
  const char *p = text;
  const char *end = text + strlen(text);
  int groups = 0, or_mode = 0, negate = 0;
  int or_acc = 0, and_acc = 1;
  while (p < end) {
    if (css_is_ws(*p)) {
      p++;
      continue;
    }
    if (*p == '(') {
      const char *close = matching_paren(p, end);
      char *inner = g_strndup(p + 1, (gsize)(close - p - 1));
      int result = strchr(inner, '(') ? cq_eval_expr(inner, container, depth + 1)
                                      : feature_test(inner, container);
      g_free(inner);
      if (negate)
        result = !result;
      negate = 0;
      if (groups == 0) {
        or_acc = result;
        and_acc = result;
      } else {
        or_acc = or_acc || result;
        and_acc = and_acc && result;
      }
      groups++;
      p = close < end ? close + 1 : end;
      continue;
    }
    const char *word = p;
    while (p < end && !css_is_ws(*p) && *p != '(')
      p++;
    gsize length = (gsize)(p - word);
    if (length == 2 && g_ascii_strncasecmp(word, "or", 2) == 0)
      or_mode = 1;
    else if (length == 3 && g_ascii_strncasecmp(word, "not", 3) == 0)
      negate = !negate;
    // "and" and every other word change nothing.
  }
  if (groups == 0)
    return 1;
  return or_mode ? or_acc : and_acc;
}

// 1 when the blank-separated name list contains `name` (length bytes)
// exactly.
static int name_list_has(const char *list, const char *name, gsize length) {
  if (!list)
    return 0;
  const char *p = list, *end = list + strlen(list), *start, *stop;
  while (css_next_word(&p, end, &start, &stop))
    if ((gsize)(stop - start) == length && length > 0 && memcmp(start, name, length) == 0)
      return 1;
  return 0;
}

int cq_condition_applies(const char *condition, const kx_cq_container *stack, int count) {
  if (!condition)
    return 1;
  if (!stack || count <= 0)
    return 0;
  const char *p = condition;
  while (css_is_ws(*p))
    p++;
  const kx_cq_container *container = &stack[count - 1];
  if (*p && *p != '(') {
    const char *word = p;
    while (*p && !css_is_ws(*p) && *p != '(')
      p++;
    gsize length = (gsize)(p - word);
    if (length == 3 && g_ascii_strncasecmp(word, "not", 3) == 0) {
      p = word;  // no name: the whole text is the condition
    } else {
      container = NULL;
      for (int i = count - 1; i >= 0; i--) {
        if (name_list_has(stack[i].name, word, length)) {
          container = &stack[i];
          break;
        }
      }
      if (!container)
        return 0;
    }
  }
  while (css_is_ws(*p))
    p++;
  if (!*p)
    return 1;
  return cq_eval_expr(p, container, 0);
}
