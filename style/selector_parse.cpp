// Selector parser: turns selector text into kx_css_selector records, held
// by the caller's arena (style/selector.h), by pointer scanning. Never
// fails as a whole; what it cannot use ends the selector or marks its
// compound unsupported. Nesting of argument groups is
// bounded by KX_CSS_MAX_SELECTOR_NESTING and the length of one complex
// selector by KX_CSS_MAX_SELECTOR_COMPOUNDS, so hostile text cannot exhaust
// the stack of the parser or of the matcher.
#include "style/selector.h"

#include <string.h>

#include <vector>

#include "style/props.h"

// ---------------------------------------------------------------------------
// Parse context and scratch
// ---------------------------------------------------------------------------

namespace {

// The parts of the compounds and lists being read. A compound or list
// pushes its parts on these stacks, copies them into the arena at their
// exact size once it is read, and pops them; a nested group read meanwhile
// pushes above and pops before its holder goes on, so the stacks stay in
// step. Kept per thread for their capacity.
struct sel_scratch {
  std::vector<const char *> classes;
  std::vector<kx_attr_pred> attrs;
  std::vector<kx_pseudo_pred> pseudos;
  std::vector<kx_css_selector_group> groups[3];  // :is()/:where(), :not(), :has()
  std::vector<kx_css_simple> compounds;
  std::vector<kx_css_selector *> members;
  GString *text = NULL;  // decoded names and strings
};

thread_local sel_scratch scratch;

enum { GROUP_IS = 0, GROUP_NOT = 1, GROUP_HAS = 2 };

// What one selector parse shares with its nested calls.
struct sel_parse {
  kx_sel_arena *arena;
  const css_engine_names *names;
};

GString *scratch_text(void) {
  if (!scratch.text)
    scratch.text = g_string_sized_new(64);
  g_string_truncate(scratch.text, 0);
  return scratch.text;
}

// Copies the top of a stack from `from` into the arena at its exact size
// and pops it; NULL when nothing was pushed.
template <typename T>
T *take_exact(kx_sel_arena *arena, std::vector<T> &stack, size_t from, uint32_t *count) {
  size_t n = stack.size() - from;
  *count = (uint32_t)n;
  if (n == 0)
    return NULL;
  T *out = (T *)kx_sel_arena_alloc(arena, n * sizeof(T));
  memcpy((void *)out, (const void *)(stack.data() + from), n * sizeof(T));
  stack.resize(from);
  return out;
}

}  // namespace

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
static void add_max_specificity(kx_css_selector *sel, const kx_css_selector_group *group) {
  int32_t a = 0, b = 0, c = 0;
  for (uint32_t i = 0; group && i < group->len; i++) {
    const kx_css_selector *m = group->items[i];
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
// Names and strings
// ---------------------------------------------------------------------------

static int plain_ident_byte(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80;
}

// Reads an identifier at *cursor (escapes decoded) into the arena; "" when
// there is none.
static char *arena_ident(sel_parse *sp, const char **cursor, const char *end) {
  const char *p = *cursor;
  while (p < end && plain_ident_byte((unsigned char)*p))
    p++;
  if (p >= end || *p != '\\') {
    char *name = kx_sel_arena_strndup(sp->arena, *cursor, (size_t)(p - *cursor));
    *cursor = p;
    return name;
  }
  GString *out = scratch_text();
  css_append_ident(cursor, end, out);
  return kx_sel_arena_strndup(sp->arena, out->str, out->len);
}

// The name of a pseudo-class or pseudo-element, read only to be looked up:
// kept on the stack, since nested groups read theirs before the holder is
// done with its own. A name too long for any known one reads as "?", which
// is no known name either.
struct pseudo_word {
  char text[48];
};

static void read_word(const char **cursor, const char *end, pseudo_word *word) {
  GString *out = scratch_text();
  css_append_ident(cursor, end, out);
  if (out->len >= sizeof word->text) {
    strcpy(word->text, "?");
    return;
  }
  memcpy(word->text, out->str, out->len + 1);
}

// ---------------------------------------------------------------------------
// Compound parts
// ---------------------------------------------------------------------------

static kx_css_selector_group read_group(sel_parse *sp, const char *text, size_t length,
                                        int depth);

static void add_pseudo(const kx_pseudo_pred *pred) { scratch.pseudos.push_back(*pred); }

// The group in the arena, for the predicates that point to one.
static kx_css_selector_group *group_copy(sel_parse *sp, const kx_css_selector_group *group) {
  kx_css_selector_group *out =
      (kx_css_selector_group *)kx_sel_arena_alloc(sp->arena, sizeof(kx_css_selector_group));
  *out = *group;
  return out;
}

// Parses an attribute selector with p just after "[" and returns the
// position after its "]" (or end). A bracket that breaks the grammar (no
// name, no value after an operator, anything else before the "]", no "]")
// sets *bad.
static const char *parse_attribute(sel_parse *sp, kx_css_selector *sel, const char *p,
                                   const char *end, int *bad) {
  p = css_skip_ws_comments(p, end);
  char *raw = arena_ident(sp, &p, end);
  if (!*raw) {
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
      GString *out = scratch_text();
      kx_css_read_string(&p, end, KX_CSS_STRING_SHEET, out);
      pred.value = kx_sel_arena_strndup(sp->arena, out->str, out->len);
    } else {
      pred.value = arena_ident(sp, &p, end);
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
  scratch.attrs.push_back(pred);
  sel->spec_b = sat_add(sel->spec_b, 1);
  return p < end ? p + 1 : end;
}

// The trimmed text of [start, end) in the arena.
static char *arena_trim_dup(sel_parse *sp, const char *start, const char *end) {
  css_trim_range(&start, &end);
  return kx_sel_arena_strndup(sp->arena, start, (size_t)(end - start));
}

// Handles a pseudo-class written with an argument (the text from arg to
// arg_end, without the parentheses).
static void parse_functional_pseudo(sel_parse *sp, kx_css_simple *cs, kx_css_selector *sel,
                                    const char *name, const char *arg, const char *arg_end,
                                    int depth) {
  int is_is = name_is(name, "is"), is_where = name_is(name, "where");
  int is_not = name_is(name, "not");
  if (is_is || is_where || is_not || name_is(name, "has")) {
    kx_css_selector_group group = read_group(sp, arg, (size_t)(arg_end - arg), depth + 1);
    if (group.len == 0) {
      // An unusable :not() argument leaves the compound as if it were not
      // written; an unusable :is(), :where() or :has() can never match.
      if (!is_not)
        cs->unsupported = 1;
      return;
    }
    if (!is_where)
      add_max_specificity(sel, &group);
    scratch.groups[is_is || is_where ? GROUP_IS : is_not ? GROUP_NOT : GROUP_HAS].push_back(group);
    return;
  }

  kx_pseudo_pred pred = {};
  int kind = lookup_pseudo_class(name);
  if (name_is(name, "host") || name_is(name, "host-context")) {
    kx_css_selector_group group = read_group(sp, arg, (size_t)(arg_end - arg), depth + 1);
    if (group.len == 0) {
      cs->unsupported = 1;
      return;
    }
    pred.kind = name_is(name, "host") ? KX_PC_HOST : KX_PC_HOST_CONTEXT;
    pred.of = group_copy(sp, &group);
  } else if (kind >= 0) {
    pred.kind = kind;  // the argument is ignored
  } else if (name_is(name, "-kx-scope")) {
    int32_t number = css_scope_number_read(arg, arg_end);
    if (!sp->names || number == 0 || number != sp->names->scope) {
      cs->unsupported = 1;
      return;
    }
    pred.kind = KX_PC_STYLE_SCOPE;
    pred.a = number;
  } else if (name_is(name, "lang")) {
    char *text = arena_trim_dup(sp, arg, arg_end);
    if (!*text) {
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
      kx_css_selector_group group = read_group(sp, rest, (size_t)(arg_end - rest), depth + 1);
      if (group.len == 0) {
        cs->unsupported = 1;
        return;
      }
      pred.of = group_copy(sp, &group);
    }
  } else if (name_is(name, "nth-of-type") || name_is(name, "nth-last-of-type")) {
    pred.kind = name_is(name, "nth-of-type") ? KX_PC_NTH_OF_TYPE : KX_PC_NTH_LAST_OF_TYPE;
    parse_anb(arg, (size_t)(arg_end - arg), &pred.a, &pred.b);
  } else if (name_is(name, "dir")) {
    char *lower = ascii_lower_in_place(arena_trim_dup(sp, arg, arg_end));
    if (strcmp(lower, "ltr") != 0 && strcmp(lower, "rtl") != 0) {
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
  add_pseudo(&pred);
}

// Parses a pseudo-class or pseudo-element with p just after the first ":"
// and returns the position after it. A colon without a name and an
// argument without its ")" set *bad.
static const char *parse_pseudo(sel_parse *sp, kx_css_simple *cs, kx_css_selector *sel,
                                const char *p, const char *end, int depth, int *bad) {
  int double_colon = 0;
  if (p < end && *p == ':') {
    double_colon = 1;
    p++;
  }
  pseudo_word word;
  read_word(&p, end, &word);
  const char *name = word.text;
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
    kx_css_selector_group group = read_group(sp, arg, (size_t)(arg_end - arg), depth + 1);
    if (group.len == 0) {
      cs->unsupported = 1;
    } else {
      kx_pseudo_pred pred = {};
      pred.kind = KX_PC_SLOTTED;
      pred.of = group_copy(sp, &group);
      sel->spec_c = sat_add(sel->spec_c, 1);
      add_max_specificity(sel, &group);
      add_pseudo(&pred);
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
    if (sp->names && sp->names->frame_loaded && name_is(name, "-kx-frame-loaded"))
      kind = KX_PC_FRAME_LOADED;
    if (kind >= 0) {
      kx_pseudo_pred pred = {};
      pred.kind = kind;
      add_pseudo(&pred);
      sel->spec_b = sat_add(sel->spec_b, 1);
    } else {
      cs->unsupported = 1;
    }
  } else {
    parse_functional_pseudo(sp, cs, sel, name, arg, arg_end, depth);
  }
  return p;
}

// Reads one compound at *cursor into *cs. Returns 0 (cursor unchanged,
// nothing kept) when no part could be read. A part that breaks the grammar
// sets *bad.
static int parse_compound(sel_parse *sp, kx_css_selector *sel, const char **cursor,
                          const char *end, int depth, int *bad, kx_css_simple *cs) {
  const size_t classes0 = scratch.classes.size(), attrs0 = scratch.attrs.size();
  const size_t pseudos0 = scratch.pseudos.size();
  const size_t is0 = scratch.groups[GROUP_IS].size(), not0 = scratch.groups[GROUP_NOT].size();
  const size_t has0 = scratch.groups[GROUP_HAS].size();
  const char *p = *cursor;
  int parts = 0;
  while (p < end) {
    unsigned char c = (unsigned char)*p;
    if (c == '#') {
      const char *q = p + 1;
      char *id = arena_ident(sp, &q, end);
      if (!*id) {
        *bad = 1;
        break;
      }
      // One element has one id: a second, different id can never match.
      if (cs->id && strcmp(cs->id, id) != 0)
        cs->unsupported = 1;
      cs->id = id;
      sel->spec_a = sat_add(sel->spec_a, 1);
      p = q;
    } else if (c == '.') {
      const char *q = p + 1;
      char *cls = arena_ident(sp, &q, end);
      if (!*cls) {
        *bad = 1;
        break;
      }
      scratch.classes.push_back(cls);
      sel->spec_b = sat_add(sel->spec_b, 1);
      p = q;
    } else if (c == '*') {
      if (!cs->tag)
        cs->tag = "*";
      p++;
    } else if (starts_ident(c)) {
      if (!cs->tag) {
        char *tag = ascii_lower_in_place(arena_ident(sp, &p, end));
        cs->tag = tag;
        cs->tag_id = kx_tag_lookup(tag);
        sel->spec_c = sat_add(sel->spec_c, 1);
      } else {
        // A second type name is read over and not kept.
        pseudo_word skipped;
        read_word(&p, end, &skipped);
      }
    } else if (c == '[') {
      p = parse_attribute(sp, sel, p + 1, end, bad);
    } else if (c == ':') {
      p = parse_pseudo(sp, cs, sel, p + 1, end, depth, bad);
    } else {
      break;
    }
    parts++;
  }
  kx_sel_arena *arena = sp->arena;
  cs->classes = take_exact(arena, scratch.classes, classes0, &cs->class_count);
  cs->attrs = take_exact(arena, scratch.attrs, attrs0, &cs->attr_count);
  cs->pseudos = take_exact(arena, scratch.pseudos, pseudos0, &cs->pseudo_count);
  cs->is_groups = take_exact(arena, scratch.groups[GROUP_IS], is0, &cs->is_count);
  cs->not_groups = take_exact(arena, scratch.groups[GROUP_NOT], not0, &cs->not_count);
  cs->has_groups = take_exact(arena, scratch.groups[GROUP_HAS], has0, &cs->has_count);
  if (!parts)
    return 0;
  *cursor = p;
  return 1;
}

// ---------------------------------------------------------------------------
// Complex selectors and lists
// ---------------------------------------------------------------------------

static kx_css_selector *one_selector(sel_parse *sp, const char **cursor, const char *end,
                                     int depth) {
  const kx_sel_arena_mark mark = kx_sel_arena_mark_get(sp->arena);
  const size_t compounds0 = scratch.compounds.size();
  const char *p = css_skip_ws_comments(*cursor, end);
  kx_css_selector sel = {};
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
    kx_css_simple cs = {};
    if (!parse_compound(sp, &sel, &p, end, depth, &bad, &cs)) {
      bad = 1;  // a character that starts no compound
      break;
    }
    count++;
    if (count > KX_CSS_MAX_SELECTOR_COMPOUNDS) {
      // Too long to match within fixed bounds: read on to the end of the
      // selector so the caller resumes after it, then drop it.
      too_long = 1;
    } else {
      cs.combinator = pending;
      scratch.compounds.push_back(cs);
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
  if (bad || too_long || scratch.compounds.size() == compounds0) {
    scratch.compounds.resize(compounds0);
    kx_sel_arena_rollback(sp->arena, mark);
    return NULL;
  }
  // ::slotted() ends a selector: written before a combinator it selects
  // nothing.
  for (size_t i = compounds0; i + 1 < scratch.compounds.size(); i++) {
    kx_css_simple *cs = &scratch.compounds[i];
    for (uint32_t k = 0; k < cs->pseudo_count; k++)
      if (cs->pseudos[k].kind == KX_PC_SLOTTED)
        cs->unsupported = 1;
  }
  sel.compounds = take_exact(sp->arena, scratch.compounds, compounds0, &sel.compound_count);
  kx_css_selector *out = (kx_css_selector *)kx_sel_arena_alloc(sp->arena, sizeof(kx_css_selector));
  *out = sel;
  return out;
}

kx_css_selector *parse_one_selector(kx_sel_arena *arena, const char **cursor, const char *end,
                                    int depth, const css_engine_names *names) {
  if (!arena || !cursor || !*cursor)
    return NULL;
  sel_parse sp = {arena, names};
  return one_selector(&sp, cursor, end, depth);
}

static kx_css_selector_group read_group(sel_parse *sp, const char *text, size_t length,
                                        int depth) {
  kx_css_selector_group group = {NULL, 0};
  if (!text || depth > KX_CSS_MAX_SELECTOR_NESTING)
    return group;
  const size_t members0 = scratch.members.size();
  const char *p = text, *end = text + length;
  while (p < end) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    const kx_sel_arena_mark mark = kx_sel_arena_mark_get(sp->arena);
    kx_css_selector *sel = one_selector(sp, &p, end, depth);
    p = css_skip_ws_comments(p, end);
    if (p < end && *p != ',') {
      // A "{" or stray character has no place in the list: the member is
      // invalid.
      if (sel)
        kx_sel_arena_rollback(sp->arena, mark);
      sel = NULL;
      p = css_scan_until(p + 1, end, ",", NULL);
    }
    if (sel)
      scratch.members.push_back(sel);
    if (p < end)
      p++;  // the comma
  }
  group.items = take_exact(sp->arena, scratch.members, members0, &group.len);
  return group;
}

kx_css_selector_group *parse_selector_group(kx_sel_arena *arena, const char *text, size_t length,
                                            int depth, const css_engine_names *names) {
  sel_parse sp = {arena, names};
  kx_css_selector_group group = read_group(&sp, text, length, depth);
  return group_copy(&sp, &group);
}

kx_css_selector_list *kx_css_parse_selector_list(const char *text) {
  kx_css_selector_list *list = g_new0(kx_css_selector_list, 1);
  list->arena = kx_sel_arena_new();
  if (text) {
    sel_parse sp = {list->arena, NULL};
    list->group = read_group(&sp, text, strlen(text), 0);
  }
  return list;
}

void kx_css_selector_list_free(kx_css_selector_list *list) {
  if (!list)
    return;
  kx_sel_arena_free(list->arena);
  g_free(list);
}

uint32_t kx_css_selector_list_count(const kx_css_selector_list *list) {
  return list ? list->group.len : 0;
}

const kx_css_selector *kx_css_selector_list_at(const kx_css_selector_list *list, uint32_t index) {
  return list && index < list->group.len ? list->group.items[index] : NULL;
}
