// Selector parser: turns selector text into kx_css_selector records by
// pointer scanning. Never fails as a whole; what it cannot use ends the
// selector or marks its compound unsupported. Nesting of argument groups is
// bounded by KX_CSS_MAX_SELECTOR_NESTING and the length of one complex
// selector by KX_CSS_MAX_SELECTOR_COMPOUNDS, so hostile text cannot exhaust
// the stack of the parser or of the matcher.
#include "style/selector.h"

#include <string.h>

#include "style/props.h"

// ---------------------------------------------------------------------------
// Freeing
// ---------------------------------------------------------------------------

void kx_attr_pred_clear(kx_attr_pred *pred) {
  if (!pred)
    return;
  g_free(pred->name);
  g_free(pred->value);
  pred->name = NULL;
  pred->value = NULL;
}

void kx_pseudo_pred_clear(kx_pseudo_pred *pred) {
  if (!pred)
    return;
  g_free(pred->arg);
  pred->arg = NULL;
  if (pred->of)
    g_ptr_array_unref(pred->of);
  pred->of = NULL;
}

void matches_any_group_free(void *group) {
  if (group)
    g_ptr_array_unref((GPtrArray *)group);
}

void kx_css_simple_free(kx_css_simple *compound) {
  if (!compound)
    return;
  g_free(compound->tag);
  g_free(compound->id);
  if (compound->classes)
    g_ptr_array_unref(compound->classes);
  if (compound->attrs)
    g_array_unref(compound->attrs);
  if (compound->pseudos)
    g_array_unref(compound->pseudos);
  if (compound->is_groups)
    g_ptr_array_unref(compound->is_groups);
  if (compound->not_groups)
    g_ptr_array_unref(compound->not_groups);
  if (compound->has_groups)
    g_ptr_array_unref(compound->has_groups);
  g_free(compound);
}

void kx_css_selector_free(kx_css_selector *selector) {
  if (!selector)
    return;
  if (selector->compounds)
    g_ptr_array_unref(selector->compounds);
  if (selector->combinators)
    g_array_unref(selector->combinators);
  g_free(selector);
}

static void selector_free_cb(gpointer selector) { kx_css_selector_free((kx_css_selector *)selector); }
static void simple_free_cb(gpointer compound) { kx_css_simple_free((kx_css_simple *)compound); }
static void attr_clear_cb(gpointer pred) { kx_attr_pred_clear((kx_attr_pred *)pred); }
static void pseudo_clear_cb(gpointer pred) { kx_pseudo_pred_clear((kx_pseudo_pred *)pred); }

static GPtrArray *group_new(void) { return g_ptr_array_new_with_free_func(selector_free_cb); }

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static int starts_ident(unsigned char c) {
  return g_ascii_isalpha(c) || c == '-' || c == '_' || c >= 0x80 || c == '\\';
}

// 1 when the byte at q continues an identifier.
static int is_ident_byte_at(const char *q, const char *end) {
  return q < end && (starts_ident((unsigned char)*q) || g_ascii_isdigit(*q));
}

// Lower-cases ASCII letters of an owned name where it lies, sparing the
// copy g_ascii_strdown would make; returns the name.
static char *ascii_lower_in_place(char *name) {
  for (char *c = name; *c; c++)
    *c = g_ascii_tolower(*c);
  return name;
}

static int name_is(const char *name, const char *word) {
  return g_ascii_strcasecmp(name, word) == 0;
}

static int32_t sat_add(int32_t x, int32_t y) {
  int64_t sum = (int64_t)x + y;
  return sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
}

// Adds the largest specificity of the group's members (compared a, b, c).
static void add_max_specificity(kx_css_selector *sel, const GPtrArray *group) {
  int32_t a = 0, b = 0, c = 0;
  for (guint i = 0; group && i < group->len; i++) {
    const kx_css_selector *m = (const kx_css_selector *)g_ptr_array_index(group, i);
    if (m->spec_a > a || (m->spec_a == a && (m->spec_b > b || (m->spec_b == b && m->spec_c > c)))) {
      a = m->spec_a;
      b = m->spec_b;
      c = m->spec_c;
    }
  }
  sel->spec_a = sat_add(sel->spec_a, a);
  sel->spec_b = sat_add(sel->spec_b, b);
  sel->spec_c = sat_add(sel->spec_c, c);
}

// Names written after a single colon without an argument, in lookup order.
struct pseudo_name {
  const char *name;
  int32_t kind;
};

static const pseudo_name pseudo_names[32] = {
    {"first-child", KX_PC_FIRST_CHILD},
    {"last-child", KX_PC_LAST_CHILD},
    {"only-child", KX_PC_ONLY_CHILD},
    {"first-of-type", KX_PC_FIRST_OF_TYPE},
    {"last-of-type", KX_PC_LAST_OF_TYPE},
    {"only-of-type", KX_PC_ONLY_OF_TYPE},
    {"empty", KX_PC_EMPTY},
    {"root", KX_PC_ROOT},
    {"checked", KX_PC_CHECKED},
    {"disabled", KX_PC_DISABLED},
    {"enabled", KX_PC_ENABLED},
    {"required", KX_PC_REQUIRED},
    {"optional", KX_PC_OPTIONAL},
    {"valid", KX_PC_VALID},
    {"invalid", KX_PC_INVALID},
    {"link", KX_PC_LINK},
    {"visited", KX_PC_VISITED},
    {"any-link", KX_PC_ANY_LINK},
    {"hover", KX_PC_HOVER},
    {"active", KX_PC_ACTIVE},
    {"focus", KX_PC_FOCUS},
    {"focus-visible", KX_PC_FOCUS},
    {"focus-within", KX_PC_FOCUS_WITHIN},
    {"target", KX_PC_TARGET},
    {"defined", KX_PC_DEFINED},
    {"scope", KX_PC_SCOPE},
    {"placeholder-shown", KX_PC_PLACEHOLDER_SHOWN},
    {"read-only", KX_PC_READ_ONLY},
    {"read-write", KX_PC_READ_WRITE},
    {"open", KX_PC_OPEN},
    {"popover-open", KX_PC_POPOVER_OPEN},
    {"host", KX_PC_HOST},
};

int32_t css_scope_number_read(const char *start, const char *end) {
  css_trim_range(&start, &end);
  if (start >= end || end - start > 10)
    return 0;
  int64_t n = 0;
  for (const char *p = start; p < end; p++) {
    if (!g_ascii_isdigit(*p))
      return 0;
    n = n * 10 + (*p - '0');
  }
  return n > INT32_MAX ? 0 : (int32_t)n;
}

static int lookup_pseudo_class(const char *name) {
  size_t len = strlen(name);
  for (const pseudo_name &entry : pseudo_names) {
    if (strlen(entry.name) == len && g_ascii_strcasecmp(entry.name, name) == 0)
      return entry.kind;
  }
  return -1;
}

// The pseudo-element of a double-colon name, or KX_PSEUDO_NONE.
static int32_t lookup_pseudo_element(const char *name) {
  static const struct {
    const char *name;
    int32_t kind;
  } table[] = {
      {"before", KX_PSEUDO_BEFORE},
      {"after", KX_PSEUDO_AFTER},
      {"first-letter", KX_PSEUDO_FIRST_LETTER},
      {"first-line", KX_PSEUDO_FIRST_LINE},
      {"selection", KX_PSEUDO_SELECTION},
      {"marker", KX_PSEUDO_MARKER},
      {"backdrop", KX_PSEUDO_BACKDROP},
      {"placeholder", KX_PSEUDO_PLACEHOLDER},
      {"-moz-placeholder", KX_PSEUDO_PLACEHOLDER},
      {"-ms-input-placeholder", KX_PSEUDO_PLACEHOLDER},
      {"-webkit-input-placeholder", KX_PSEUDO_PLACEHOLDER},
  };
  for (const auto &entry : table) {
    if (name_is(name, entry.name))
      return entry.kind;
  }
  return KX_PSEUDO_NONE;
}

// The legacy one-colon pseudo-elements.
static int32_t lookup_legacy_pseudo_element(const char *name) {
  if (name_is(name, "after"))
    return KX_PSEUDO_AFTER;
  if (name_is(name, "before"))
    return KX_PSEUDO_BEFORE;
  if (name_is(name, "first-line"))
    return KX_PSEUDO_FIRST_LINE;
  if (name_is(name, "first-letter"))
    return KX_PSEUDO_FIRST_LETTER;
  return KX_PSEUDO_NONE;
}

// ---------------------------------------------------------------------------
// An+B and "of"
// ---------------------------------------------------------------------------

const char *css_find_nth_of(const char *start, const char *end) {
  int64_t parens = 0, brackets = 0;
  const char *p = start;
  while (p && p < end) {
    char c = *p;
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      p = next;
      continue;
    }
    if (c == '(')
      parens++;
    else if (c == ')' && parens > 0)
      parens--;
    else if (c == '[')
      brackets++;
    else if (c == ']' && brackets > 0)
      brackets--;
    else if (parens == 0 && brackets == 0 && (c == 'o' || c == 'O') && p + 1 < end &&
             (p[1] == 'f' || p[1] == 'F') && (p == start || css_is_ws(p[-1])) &&
             (p + 2 == end || css_is_ws(p[2])))
      return p;
    p++;
  }
  return NULL;
}

static int32_t anb_int(const char *text) {
  return (int32_t)kx_parse_int(text, 0, -1000000, 1000000);
}

void parse_anb(const char *text, size_t length, int32_t *a, int32_t *b) {
  // Blanks are dropped first, so "2n + 1" reads like "2n+1".
  GString *s = g_string_sized_new(length + 1);
  for (size_t i = 0; text && i < length; i++) {
    if (!css_is_ws(text[i]))
      g_string_append_c(s, text[i]);
  }
  int32_t ra = 0, rb = 0;
  if (g_ascii_strcasecmp(s->str, "odd") == 0) {
    ra = 2;
    rb = 1;
  } else if (g_ascii_strcasecmp(s->str, "even") == 0) {
    ra = 2;
    rb = 0;
  } else {
    char *n = strpbrk(s->str, "nN");
    if (n) {
      *n = '\0';
      const char *before = s->str;
      if (*before == '\0' || strcmp(before, "+") == 0)
        ra = 1;
      else if (strcmp(before, "-") == 0)
        ra = -1;
      else
        ra = anb_int(before);
      rb = anb_int(n + 1);
    } else {
      rb = anb_int(s->str);
    }
  }
  g_string_free(s, TRUE);
  if (a)
    *a = ra;
  if (b)
    *b = rb;
}

// ---------------------------------------------------------------------------
// Compound parts
// ---------------------------------------------------------------------------

static void add_class(kx_css_simple *cs, char *name) {
  if (!cs->classes)
    cs->classes = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(cs->classes, name);
}

static void add_pseudo(kx_css_simple *cs, const kx_pseudo_pred *pred) {
  if (!cs->pseudos) {
    cs->pseudos = g_array_new(FALSE, TRUE, sizeof(kx_pseudo_pred));
    g_array_set_clear_func(cs->pseudos, pseudo_clear_cb);
  }
  g_array_append_val(cs->pseudos, *pred);
}

static void add_group(GPtrArray **groups, GPtrArray *group) {
  if (!*groups)
    *groups = g_ptr_array_new_with_free_func(matches_any_group_free);
  g_ptr_array_add(*groups, group);
}

// Parses an attribute selector with p just after "[" and returns the
// position after its "]" (or end). A bracket that breaks the grammar (no
// name, no value after an operator, anything else before the "]", no "]")
// sets *bad.
static const char *parse_attribute(kx_css_simple *cs, kx_css_selector *sel, const char *p,
                                   const char *end, int *bad) {
  p = css_skip_ws_comments(p, end);
  char *raw = read_css_ident(&p, end);
  if (!*raw) {
    g_free(raw);
    *bad = 1;
    p = css_scan_until(p, end, "]", NULL);
    return p < end ? p + 1 : end;
  }
  kx_attr_pred pred = {};
  pred.name = ascii_lower_in_place(raw);
  pred.op = KX_ATTR_OP_EXISTS;
  p = css_skip_ws_comments(p, end);
  if (p < end && *p == '=') {
    pred.op = KX_ATTR_OP_EQUALS;
    p++;
  } else if (p + 1 < end && p[1] == '=' && strchr("^$*|~", *p)) {
    switch (*p) {
      case '^': pred.op = KX_ATTR_OP_PREFIX; break;
      case '$': pred.op = KX_ATTR_OP_SUFFIX; break;
      case '*': pred.op = KX_ATTR_OP_SUBSTRING; break;
      case '|': pred.op = KX_ATTR_OP_DASHMATCH; break;
      default: pred.op = KX_ATTR_OP_INCLUDES; break;
    }
    p += 2;
  }
  if (pred.op != KX_ATTR_OP_EXISTS) {
    p = css_skip_ws_comments(p, end);
    if (p < end && (*p == '"' || *p == '\'')) {
      pred.value = read_css_string(&p, end);
    } else {
      pred.value = read_css_ident(&p, end);
      if (!*pred.value)
        *bad = 1;
    }
    p = css_skip_ws_comments(p, end);
    // The case flag: one letter, i or s, in either case.
    if (p < end && *p && strchr("iIsS", *p) && (p + 1 >= end || !is_ident_byte_at(p + 1, end))) {
      pred.ci = *p == 'i' || *p == 'I';
      p = css_skip_ws_comments(p + 1, end);
    }
  }
  if (p >= end || *p != ']')
    *bad = 1;
  p = css_scan_until(p, end, "]", NULL);
  if (!cs->attrs) {
    cs->attrs = g_array_new(FALSE, TRUE, sizeof(kx_attr_pred));
    g_array_set_clear_func(cs->attrs, attr_clear_cb);
  }
  g_array_append_val(cs->attrs, pred);
  sel->spec_b = sat_add(sel->spec_b, 1);
  return p < end ? p + 1 : end;
}

// Handles a pseudo-class written with an argument (the text from arg to
// arg_end, without the parentheses).
static void parse_functional_pseudo(kx_css_simple *cs, kx_css_selector *sel, const char *name,
                                    const char *arg, const char *arg_end, int depth,
                                    const css_engine_names *names) {
  int is_is = name_is(name, "is"), is_where = name_is(name, "where");
  if (is_is || is_where || name_is(name, "not") || name_is(name, "has")) {
    GPtrArray *group = parse_selector_group(arg, (size_t)(arg_end - arg), depth + 1, names);
    if (group->len == 0) {
      // An unusable :not() argument leaves the compound as if it were not
      // written; an unusable :is(), :where() or :has() can never match.
      if (!name_is(name, "not"))
        cs->unsupported = 1;
      g_ptr_array_unref(group);
      return;
    }
    if (!is_where)
      add_max_specificity(sel, group);
    if (is_is || is_where)
      add_group(&cs->is_groups, group);
    else if (name_is(name, "not"))
      add_group(&cs->not_groups, group);
    else
      add_group(&cs->has_groups, group);
    return;
  }

  kx_pseudo_pred pred = {};
  int kind = lookup_pseudo_class(name);
  if (name_is(name, "host") || name_is(name, "host-context")) {
    GPtrArray *group = parse_selector_group(arg, (size_t)(arg_end - arg), depth + 1, names);
    if (group->len == 0) {
      g_ptr_array_unref(group);
      cs->unsupported = 1;
      return;
    }
    pred.kind = name_is(name, "host") ? KX_PC_HOST : KX_PC_HOST_CONTEXT;
    pred.of = group;
  } else if (kind >= 0) {
    pred.kind = kind;  // the argument is ignored
  } else if (name_is(name, "-kx-scope")) {
    int32_t number = css_scope_number_read(arg, arg_end);
    if (!names || number == 0 || number != names->scope) {
      cs->unsupported = 1;
      return;
    }
    pred.kind = KX_PC_STYLE_SCOPE;
    pred.a = number;
  } else if (name_is(name, "lang")) {
    char *text = css_trim_dup_range(arg, arg_end);
    if (!*text) {
      g_free(text);
      cs->unsupported = 1;
      return;
    }
    pred.kind = KX_PC_LANG;
    pred.arg = text;
  } else if (name_is(name, "nth-child") || name_is(name, "nth-last-child")) {
    pred.kind = name_is(name, "nth-child") ? KX_PC_NTH_CHILD : KX_PC_NTH_LAST_CHILD;
    const char *of = css_find_nth_of(arg, arg_end);
    parse_anb(arg, (size_t)((of ? of : arg_end) - arg), &pred.a, &pred.b);
    if (of) {
      const char *rest = css_skip_ws_comments(of + 2, arg_end);
      GPtrArray *group = parse_selector_group(rest, (size_t)(arg_end - rest), depth + 1, names);
      if (group->len == 0) {
        g_ptr_array_unref(group);
        cs->unsupported = 1;
        return;
      }
      pred.of = group;
    }
  } else if (name_is(name, "nth-of-type") || name_is(name, "nth-last-of-type")) {
    pred.kind = name_is(name, "nth-of-type") ? KX_PC_NTH_OF_TYPE : KX_PC_NTH_LAST_OF_TYPE;
    parse_anb(arg, (size_t)(arg_end - arg), &pred.a, &pred.b);
  } else if (name_is(name, "dir")) {
    char *text = css_trim_dup_range(arg, arg_end);
    char *lower = g_ascii_strdown(text, -1);
    g_free(text);
    if (strcmp(lower, "ltr") != 0 && strcmp(lower, "rtl") != 0) {
      g_free(lower);
      cs->unsupported = 1;
      return;
    }
    pred.kind = KX_PC_DIR;
    pred.arg = lower;
  } else {
    cs->unsupported = 1;
    return;
  }
  sel->spec_b = sat_add(sel->spec_b, 1);
  if (pred.of)
    add_max_specificity(sel, pred.of);
  add_pseudo(cs, &pred);
}

// Parses a pseudo-class or pseudo-element with p just after the first ":"
// and returns the position after it. A colon without a name and an
// argument without its ")" set *bad.
static const char *parse_pseudo(kx_css_simple *cs, kx_css_selector *sel, const char *p,
                                const char *end, int depth, const css_engine_names *names,
                                int *bad) {
  int double_colon = 0;
  if (p < end && *p == ':') {
    double_colon = 1;
    p++;
  }
  char *name = read_css_ident(&p, end);
  if (!*name)
    *bad = 1;
  const char *arg = NULL, *arg_end = NULL;
  if (p < end && *p == '(') {
    arg = p + 1;
    char found = 0;
    arg_end = css_scan_until(arg, end, ")", &found);
    p = found ? arg_end + 1 : end;
    if (!found)
      *bad = 1;
  }

  if (double_colon && arg && name_is(name, "slotted")) {
    // ::slotted() selects the host's light children themselves, so it is
    // kept as a condition on the element rather than as a pseudo-element.
    GPtrArray *group = parse_selector_group(arg, (size_t)(arg_end - arg), depth + 1, names);
    if (group->len == 0) {
      g_ptr_array_unref(group);
      cs->unsupported = 1;
    } else {
      kx_pseudo_pred pred = {};
      pred.kind = KX_PC_SLOTTED;
      pred.of = group;
      sel->spec_c = sat_add(sel->spec_c, 1);
      add_max_specificity(sel, group);
      add_pseudo(cs, &pred);
    }
  } else if (double_colon) {
    int32_t pe = lookup_pseudo_element(name);
    if (pe != KX_PSEUDO_NONE) {
      sel->pseudo_element = pe;
      sel->spec_c = sat_add(sel->spec_c, 1);
    } else {
      cs->unsupported = 1;
    }
  } else if (int32_t legacy = lookup_legacy_pseudo_element(name)) {
    sel->pseudo_element = legacy;
    sel->spec_c = sat_add(sel->spec_c, 1);
  } else if (!arg) {
    int kind = lookup_pseudo_class(name);
    if (names && names->frame_loaded && name_is(name, "-kx-frame-loaded"))
      kind = KX_PC_FRAME_LOADED;
    if (kind >= 0) {
      kx_pseudo_pred pred = {};
      pred.kind = kind;
      add_pseudo(cs, &pred);
      sel->spec_b = sat_add(sel->spec_b, 1);
    } else {
      cs->unsupported = 1;
    }
  } else {
    parse_functional_pseudo(cs, sel, name, arg, arg_end, depth, names);
  }
  g_free(name);
  return p;
}

// Reads one compound at *cursor. Returns owned, or NULL (cursor unchanged)
// when no part could be read. A part that breaks the grammar sets *bad.
static kx_css_simple *parse_compound(kx_css_selector *sel, const char **cursor, const char *end,
                                     int depth, const css_engine_names *names, int *bad) {
  const char *p = *cursor;
  kx_css_simple *cs = g_new0(kx_css_simple, 1);
  int parts = 0;
  while (p < end) {
    unsigned char c = (unsigned char)*p;
    if (c == '#') {
      const char *q = p + 1;
      char *id = read_css_ident(&q, end);
      if (!*id) {
        g_free(id);
        *bad = 1;
        break;
      }
      // One element has one id: a second, different id can never match.
      if (cs->id && strcmp(cs->id, id) != 0)
        cs->unsupported = 1;
      g_free(cs->id);
      cs->id = id;
      sel->spec_a = sat_add(sel->spec_a, 1);
      p = q;
    } else if (c == '.') {
      const char *q = p + 1;
      char *cls = read_css_ident(&q, end);
      if (!*cls) {
        g_free(cls);
        *bad = 1;
        break;
      }
      add_class(cs, cls);
      sel->spec_b = sat_add(sel->spec_b, 1);
      p = q;
    } else if (c == '*') {
      if (!cs->tag)
        cs->tag = g_strdup("*");
      p++;
    } else if (starts_ident(c)) {
      char *raw = read_css_ident(&p, end);
      if (!cs->tag) {
        cs->tag = ascii_lower_in_place(raw);
        cs->tag_id = kx_tag_lookup(cs->tag);
        sel->spec_c = sat_add(sel->spec_c, 1);
      } else {
        g_free(raw);
      }
    } else if (c == '[') {
      p = parse_attribute(cs, sel, p + 1, end, bad);
    } else if (c == ':') {
      p = parse_pseudo(cs, sel, p + 1, end, depth, names, bad);
    } else {
      break;
    }
    parts++;
  }
  if (!parts) {
    kx_css_simple_free(cs);
    return NULL;
  }
  *cursor = p;
  return cs;
}

// ---------------------------------------------------------------------------
// Complex selectors and lists
// ---------------------------------------------------------------------------

kx_css_selector *parse_one_selector(const char **cursor, const char *end, int depth,
                                    const css_engine_names *names) {
  if (!cursor || !*cursor)
    return NULL;
  const char *p = css_skip_ws_comments(*cursor, end);
  kx_css_selector *sel = g_new0(kx_css_selector, 1);
  sel->compounds = g_ptr_array_new_with_free_func(simple_free_cb);
  sel->combinators = g_array_new(FALSE, TRUE, sizeof(int32_t));
  int32_t pending = KX_COMB_NONE;
  int explicit_comb = 0;
  int too_long = 0;
  int bad = 0;
  guint count = 0;  // compounds read, kept or not
  while (p < end && !bad) {
    const char *before = p;
    p = css_skip_ws_comments(p, end);
    int skipped = p != before;
    if (p >= end)
      break;
    char c = *p;
    if (c == '+' || c == '>' || c == '~') {
      // Two combinators in a row leave a compound out.
      if (explicit_comb)
        bad = 1;
      pending = c == '+' ? KX_COMB_NEXT : c == '>' ? KX_COMB_CHILD : KX_COMB_SUBSEQUENT;
      explicit_comb = 1;
      p++;
      continue;
    }
    if (c == ',' || c == '{')
      break;
    if (skipped && !explicit_comb && count > 0)
      pending = KX_COMB_DESCENDANT;
    kx_css_simple *cs = parse_compound(sel, &p, end, depth, names, &bad);
    if (!cs) {
      bad = 1;  // a character that starts no compound
      break;
    }
    count++;
    if (count > KX_CSS_MAX_SELECTOR_COMPOUNDS) {
      // Too long to match within fixed bounds: read on to the end of the
      // selector so the caller resumes after it, then drop it.
      too_long = 1;
      kx_css_simple_free(cs);
    } else {
      g_ptr_array_add(sel->compounds, cs);
      g_array_append_val(sel->combinators, pending);
    }
    pending = KX_COMB_NONE;
    explicit_comb = 0;
  }
  // A combinator needs a compound after it.
  if (explicit_comb)
    bad = 1;
  if (bad) {
    // The whole selector is invalid: the cursor moves on to the comma or
    // "{" that ends it.
    p = css_scan_until(p, end, ",{", NULL);
  }
  *cursor = p;
  if (bad || too_long || sel->compounds->len == 0) {
    kx_css_selector_free(sel);
    return NULL;
  }
  // ::slotted() ends a selector: written before a combinator it selects
  // nothing.
  for (guint i = 0; i + 1 < sel->compounds->len; i++) {
    kx_css_simple *cs = (kx_css_simple *)g_ptr_array_index(sel->compounds, i);
    for (guint k = 0; cs->pseudos && k < cs->pseudos->len; k++)
      if (g_array_index(cs->pseudos, kx_pseudo_pred, k).kind == KX_PC_SLOTTED)
        cs->unsupported = 1;
  }
  return sel;
}

GPtrArray *parse_selector_group(const char *text, size_t length, int depth,
                                const css_engine_names *names) {
  GPtrArray *group = group_new();
  if (!text || depth > KX_CSS_MAX_SELECTOR_NESTING)
    return group;
  const char *p = text, *end = text + length;
  while (p < end) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    kx_css_selector *sel = parse_one_selector(&p, end, depth, names);
    p = css_skip_ws_comments(p, end);
    if (p < end && *p != ',') {
      if (sel)
        kx_css_selector_free(sel);
      sel = NULL;
      p = css_scan_until(p + 1, end, ",", NULL);
    }
    if (sel)
      g_ptr_array_add(group, sel);
    if (p < end)
      p++;  // the comma
  }
  return group;
}

GPtrArray *kx_css_parse_selector_list(const char *text) {
  GPtrArray *list = group_new();
  if (!text)
    return list;
  const char *p = text, *end = text + strlen(text);
  while (p < end) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    kx_css_selector *sel = parse_one_selector(&p, end, 0, NULL);
    p = css_skip_ws_comments(p, end);
    if (p < end && *p != ',') {
      // A "{" has no place in a selector list: the member is invalid.
      if (sel)
        kx_css_selector_free(sel);
      sel = NULL;
      p = css_scan_until(p + 1, end, ",", NULL);
    }
    if (sel)
      g_ptr_array_add(list, sel);
    if (p < end)
      p++;  // the comma
  }
  return list;
}
