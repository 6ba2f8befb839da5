// Computed values: the style record and its pool, the cascade order, the
// choice of winners, CSS-wide keywords, inheritance, colour keywords, font
// sizes and relative lengths.
#include "style/cascade.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <unordered_map>

namespace {

// Which properties inherit by default, by id, and the list of those ids
// (in id order) for the inheritance step.
constexpr uint8_t kInheritedFlag[KX_PROP_COUNT] = {
#define X(id, name, inherit, initial, keywords) inherit,
    KX_PROP_LIST(X)
#undef X
};

constexpr int inherited_flags_valid() {
  for (uint8_t f : kInheritedFlag)
    if (f != KX_PROP_F_INHERITED && f != KX_PROP_F_NOT_INHERITED)
      return 0;
  return 1;
}
static_assert(inherited_flags_valid(), "the inheritance column takes KX_PROP_F_INHERITED or _NOT_INHERITED");

constexpr int inherited_count() {
  int n = 0;
  for (uint8_t f : kInheritedFlag)
    n += f == KX_PROP_F_INHERITED;
  return n;
}

struct inherited_ids {
  int32_t id[inherited_count()];
};

constexpr inherited_ids make_inherited_ids() {
  inherited_ids out{};
  int n = 0;
  for (int32_t p = 0; p < KX_PROP_COUNT; p++)
    if (kInheritedFlag[p] == KX_PROP_F_INHERITED)
      out.id[n++] = p;
  return out;
}

constexpr inherited_ids kInheritedProps = make_inherited_ids();

// The colour properties whose currentcolor and transparent keywords the
// cascade resolves.
const int32_t kColorKeywordProps[] = {
    KX_PROP_BACKGROUND_COLOR,  KX_PROP_BORDER_TOP_COLOR,    KX_PROP_BORDER_RIGHT_COLOR,
    KX_PROP_BORDER_BOTTOM_COLOR, KX_PROP_BORDER_LEFT_COLOR, KX_PROP_OUTLINE_COLOR,
    KX_PROP_TEXT_DECORATION_COLOR, KX_PROP_COLUMN_RULE_COLOR, KX_PROP_ACCENT_COLOR,
};

// Style records live in arena chunks of kChunkBytes, aligned to their size
// so that a record finds its chunk by masking its address. Released records
// go back to their chunk and are handed out again, within a pass and in
// later passes; a chunk whose records are all released is kept for reuse
// while fewer than kKeptChunks such chunks are kept, else it is freed.
// A record shared by several elements counts its owners beyond the first in
// its chunk (extra_owners), so the record itself needs no field for it.
constexpr size_t kChunkBytes = 256 * 1024;

struct style_chunk_head {
  struct style_chunk *prev, *next;  // the list of chunks with a free record
  kx_style *released;               // released records, linked through values[0]
  uint32_t live;                    // records handed out and not released
  uint32_t bumped;                  // records handed out from the untouched end
  int listed;                       // 1 while in the list of chunks with a free record
};

constexpr size_t kChunkRecords =
    (kChunkBytes - sizeof(style_chunk_head)) / (sizeof(kx_style) + sizeof(uint32_t));

struct style_chunk {
  style_chunk_head head;
  uint32_t extra_owners[kChunkRecords];
  alignas(kx_style) unsigned char records[kChunkRecords * sizeof(kx_style)];
};
static_assert(sizeof(style_chunk) <= kChunkBytes, "a style chunk fits its aligned block");

constexpr uint32_t kKeptChunks = (KX_STYLE_POOL_MAX + kChunkRecords - 1) / kChunkRecords;

// The record pool is a process-wide allocator of style records: records of
// every page come from it and go back to it, and it keeps a few empty
// chunks for the next pass. It belongs to the thread that runs style passes
// (one per process) and the thread that frees styles, which is the same
// one; no lock. No page input is kept here.
style_chunk *g_open_chunks = NULL;  // chunks with a free record, most recently freed first
uint32_t g_empty_chunks = 0;        // chunks without a live record

style_chunk *chunk_of(const kx_style *style) {
  return (style_chunk *)((uintptr_t)style & ~(uintptr_t)(kChunkBytes - 1));
}

size_t record_index(const style_chunk *chunk, const kx_style *style) {
  return (size_t)((const unsigned char *)style - chunk->records) / sizeof(kx_style);
}

void chunk_link(style_chunk *chunk) {
  chunk->head.prev = NULL;
  chunk->head.next = g_open_chunks;
  if (g_open_chunks)
    g_open_chunks->head.prev = chunk;
  g_open_chunks = chunk;
  chunk->head.listed = 1;
}

void chunk_unlink(style_chunk *chunk) {
  if (chunk->head.prev)
    chunk->head.prev->head.next = chunk->head.next;
  else
    g_open_chunks = chunk->head.next;
  if (chunk->head.next)
    chunk->head.next->head.prev = chunk->head.prev;
  chunk->head.prev = chunk->head.next = NULL;
  chunk->head.listed = 0;
}

// OPTIMIZATION: the new chunk's pages are filled in by one call instead of a
// page fault each as records are carved from it; a kernel without
// MADV_POPULATE_WRITE refuses, and the pages fault in as they are touched.
style_chunk *chunk_new(void) {
  void *block = NULL;
  if (posix_memalign(&block, kChunkBytes, kChunkBytes) != 0 || !block)
    g_error("out of memory for style records");
  (void)madvise(block, kChunkBytes, MADV_POPULATE_WRITE);
  style_chunk *chunk = (style_chunk *)block;
  memset(&chunk->head, 0, sizeof chunk->head);
  chunk_link(chunk);
  g_empty_chunks++;
  return chunk;
}

// CSS-wide keywords as they are found in a winning value.
enum wide_keyword { WIDE_NONE, WIDE_INHERIT, WIDE_INITIAL, WIDE_UNSET, WIDE_REVERT, WIDE_REVERT_LAYER };

wide_keyword wide_keyword_of(const kx_css_value *value) {
  if (!value || value->kind != KX_CSS_KEYWORD || !value->text)
    return WIDE_NONE;
  switch (value->keyword) {
  case KX_KW_INHERIT:
    return WIDE_INHERIT;
  case KX_KW_INITIAL:
    return WIDE_INITIAL;
  case KX_KW_UNSET:
    return WIDE_UNSET;
  case KX_KW_REVERT:
    return WIDE_REVERT;
  case KX_KW_REVERT_LAYER:
    return WIDE_REVERT_LAYER;
  default:
    return WIDE_NONE;
  }
}

int cmp_i32(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int keys_cmp(const kx_css_keys &a, const kx_css_keys &b) {
  int r;
  if ((r = cmp_i32(a.important, b.important)))
    return r;
  if ((r = cmp_i32(a.origin, b.origin)))
    return r;
  // Later layers win for normal declarations, earlier ones for !important.
  if ((r = a.important ? cmp_i32(b.layer, a.layer) : cmp_i32(a.layer, b.layer)))
    return r;
  if ((r = cmp_i32(a.a, b.a)) || (r = cmp_i32(a.b, b.b)) || (r = cmp_i32(a.c, b.c)))
    return r;
  if ((r = cmp_i32(a.proximity, b.proximity)))
    return r;
  if ((r = cmp_i32(a.sheet, b.sheet)))
    return r;
  if ((r = cmp_i32(a.rule, b.rule)))
    return r;
  return cmp_i32(a.decl, b.decl);
}

void slot_set(kx_css_value **slot, kx_css_value *value) {
  if (*slot == value)
    return;
  kx_css_value *old = *slot;
  *slot = kx_css_value_ref(value);
  kx_css_value_free(old);
}

// Puts a value the style owns outright into the slot.
void slot_take(kx_css_value **slot, kx_css_value *value) {
  kx_css_value_free(*slot);
  *slot = value;
}

double viewport_unit(const kx_style_env *env, kx_css_unit unit, double number) {
  double w = kx_css_viewport_w(env), h = kx_css_viewport_h(env);
  switch (unit) {
  case KX_UNIT_VW:
  case KX_UNIT_CQW:
    return number * w / 100.0;
  case KX_UNIT_VH:
  case KX_UNIT_CQH:
    return number * h / 100.0;
  case KX_UNIT_VMIN:
  case KX_UNIT_CQMIN:
    return number * MIN(w, h) / 100.0;
  case KX_UNIT_VMAX:
  case KX_UNIT_CQMAX:
    return number * MAX(w, h) / 100.0;
  default:
    return number;
  }
}

// The px size of the initial font-size keyword.
double initial_font_size(void) {
  static const double px = font_size_keyword_px(kPropInitial[KX_PROP_FONT_SIZE]);
  return px;
}

double parent_font_size(const kx_style *parent) {
  const kx_css_value *v = parent ? parent->values[KX_PROP_FONT_SIZE] : NULL;
  if (v && v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_PX)
    return v->length.number;
  return initial_font_size();
}

// The computed font size S of a style whose parent size is P.
double font_size_of(const kx_style_env *env, const kx_css_value *v, double P,
                    double root_font_size) {
  if (!v)
    return P;
  if (v->kind == KX_CSS_LENGTH) {
    double n = v->length.number;
    switch (v->length.unit) {
    case KX_UNIT_PX:
    case KX_UNIT_NUMBER:
      return n;
    case KX_UNIT_EM:
      return P * n;
    case KX_UNIT_REM:
      return (root_font_size > 0 ? root_font_size : P) * n;
    case KX_UNIT_PCT:
      return P * n / 100.0;
    default:
      return viewport_unit(env, v->length.unit, n);
    }
  }
  if (v->kind == KX_CSS_KEYWORD && v->text) {
    // The relative size keywords step by the usual factor of 1.2.
    if (strcmp(v->text, "larger") == 0)
      return P * 1.2;
    if (strcmp(v->text, "smaller") == 0)
      return P / 1.2;
    return P;
  }
  if (v->kind == KX_CSS_MIX) {
    // calc(): percentages and em refer to the parent's size, rem to the
    // root's (the parent's while the root is not yet known).
    double rem = root_font_size > 0 ? root_font_size : P;
    double s = v->mix.px + v->mix.em * P + v->mix.rem * rem + v->mix.percent * P / 100.0;
    return s > 0 ? s : 0;
  }
  return P;
}

// A new value for a length that still depends on the font size or the
// viewport, or NULL when the value is already absolute.
kx_css_value *absolute_length(const kx_style_env *env, const kx_css_value *v, double S, double R) {
  if (v->kind == KX_CSS_LENGTH) {
    double n = v->length.number;
    switch (v->length.unit) {
    case KX_UNIT_EM:
      return kx_css_value_new_length(S * n, KX_UNIT_PX);
    case KX_UNIT_REM:
      return kx_css_value_new_length(R * n, KX_UNIT_PX);
    case KX_UNIT_VW:
    case KX_UNIT_VH:
    case KX_UNIT_VMIN:
    case KX_UNIT_VMAX:
      return kx_css_value_new_length(viewport_unit(env, v->length.unit, n), KX_UNIT_PX);
    default:
      return NULL;
    }
  }
  if (v->kind == KX_CSS_MIX && (v->mix.em != 0 || v->mix.rem != 0)) {
    kx_css_value *mix = kx_css_value_new(KX_CSS_MIX);
    mix->mix.percent = v->mix.percent;
    mix->mix.px = v->mix.px + S * v->mix.em + R * v->mix.rem;
    return mix;
  }
  return NULL;
}

// OPTIMIZATION: the absolute values made during a pass, by source value and
// the font sizes they were resolved with, so that elements with the same
// declaration and font size share one record instead of each allocating
// its own. The cache holds a reference on each source (so its address is
// not reused during the pass) and on each result.
struct convert_key {
  const kx_css_value *source;  // NULL for a font size
  double S, R;
  bool operator==(const convert_key &o) const { return source == o.source && S == o.S && R == o.R; }
};
struct convert_hash {
  size_t operator()(const convert_key &k) const {
    size_t h = std::hash<const void *>()(k.source);
    h ^= std::hash<double>()(k.S) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<double>()(k.R) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};
}  // namespace

struct css_converted {
  std::unordered_map<convert_key, kx_css_value *, convert_hash> values;
};

namespace {

// Process-wide constant: the computed value of `transparent`, made on first
// use and shared by every style of every page (each holds a reference), never
// freed. Made and read by the thread that runs style passes; no lock.
kx_css_value *g_transparent = NULL;

// Puts into the slot the absolute form of its value, when it needs one.
int is_relative_length(const kx_css_value *v) {
  if (v->kind == KX_CSS_LENGTH)
    return v->length.unit == KX_UNIT_EM || v->length.unit == KX_UNIT_REM || v->length.unit == KX_UNIT_VW ||
           v->length.unit == KX_UNIT_VH || v->length.unit == KX_UNIT_VMIN || v->length.unit == KX_UNIT_VMAX;
  return v->kind == KX_CSS_MIX && (v->mix.em != 0 || v->mix.rem != 0);
}

void make_absolute(const kx_style_env *env, css_converted *converted, kx_css_value **slot,
                   double S, double R) {
  kx_css_value *v = *slot;
  if (!is_relative_length(v))
    return;
  if (!converted) {
    kx_css_value *abs = absolute_length(env, v, S, R);
    if (abs)
      slot_take(slot, abs);
    return;
  }
  int needs_fs = (v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_EM) ||
                 (v->kind == KX_CSS_MIX && v->mix.em != 0);
  int needs_rem = (v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_REM) ||
                  (v->kind == KX_CSS_MIX && v->mix.rem != 0);
  convert_key key{v, needs_fs ? S : 0, needs_rem ? R : 0};
  auto it = converted->values.find(key);
  if (it != converted->values.end()) {
    slot_set(slot, it->second);
    return;
  }
  kx_css_value *abs = absolute_length(env, v, S, R);
  if (!abs)
    return;
  converted->values.emplace(key, abs);
  kx_css_value_ref(v);
  slot_set(slot, abs);
}

// A px length of the font size S for the slot.
void set_font_size(css_converted *converted, kx_css_value **slot, double S) {
  if (!converted) {
    slot_take(slot, kx_css_value_new_length(S, KX_UNIT_PX));
    return;
  }
  convert_key key{NULL, S, 0};
  auto it = converted->values.find(key);
  if (it == converted->values.end())
    it = converted->values.emplace(key, kx_css_value_new_length(S, KX_UNIT_PX)).first;
  slot_set(slot, it->second);
}

}  // namespace

css_converted *css_converted_new(void) { return new css_converted; }

void css_converted_free(css_converted *converted) {
  if (!converted)
    return;
  for (auto &entry : converted->values) {
    kx_css_value_free(entry.second);
    kx_css_value_free((kx_css_value *)entry.first.source);
  }
  delete converted;
}

int match_cmp(const kx_css_match *a, const kx_css_match *b) { return keys_cmp(a->keys, b->keys); }

void css_sort_matches(kx_css_match *matches, guint count) {
  // OPTIMIZATION: elements have few candidates; an insertion sort needs no
  // buffer. Both sorts are stable, so equal keys keep their gathering order.
  if (count > 48) {
    std::stable_sort(matches, matches + count,
                     [](const kx_css_match &a, const kx_css_match &b) { return match_cmp(&a, &b) < 0; });
    return;
  }
  for (guint i = 1; i < count; i++) {
    kx_css_match item = matches[i];
    guint j = i;
    while (j > 0 && keys_cmp(item.keys, matches[j - 1].keys) < 0) {
      matches[j] = matches[j - 1];
      j--;
    }
    matches[j] = item;
  }
}

int var_match_cmp(const kx_css_var_match *a, const kx_css_var_match *b) {
  return keys_cmp(a->keys, b->keys);
}

int pending_match_cmp(const kx_css_pending_match *a, const kx_css_pending_match *b) {
  const kx_css_keys &x = a->keys, &y = b->keys;
  int r;
  if ((r = cmp_i32(x.origin, y.origin)) || (r = cmp_i32(x.important, y.important)))
    return r;
  if ((r = x.important ? cmp_i32(y.layer, x.layer) : cmp_i32(x.layer, y.layer)))
    return r;
  if ((r = cmp_i32(x.a, y.a)) || (r = cmp_i32(x.b, y.b)) || (r = cmp_i32(x.c, y.c)))
    return r;
  if ((r = cmp_i32(x.proximity, y.proximity)) || (r = cmp_i32(x.sheet, y.sheet)))
    return r;
  return cmp_i32(x.rule, y.rule);
}

int kx_css_prop_inherited(int32_t prop) {
  return prop >= 0 && prop < KX_PROP_COUNT && kInheritedFlag[prop] == KX_PROP_F_INHERITED ? 1 : 0;
}

kx_style *css_style_take(void) {
  style_chunk *chunk = g_open_chunks ? g_open_chunks : chunk_new();
  kx_style *style;
  if (chunk->head.released) {
    style = chunk->head.released;
    chunk->head.released = (kx_style *)(void *)style->values[0];
  } else {
    style = (kx_style *)(void *)(chunk->records + chunk->head.bumped++ * sizeof(kx_style));
  }
  if (chunk->head.live++ == 0)
    g_empty_chunks--;
  if (!chunk->head.released && chunk->head.bumped == kChunkRecords)
    chunk_unlink(chunk);
  chunk->extra_owners[record_index(chunk, style)] = 0;
  memset(style, 0, sizeof *style);
  return style;
}

kx_style *css_style_share(kx_style *style) {
  if (style)
    chunk_of(style)->extra_owners[record_index(chunk_of(style), style)]++;
  return style;
}

void kx_style_free(kx_style *style) {
  if (!style)
    return;
  style_chunk *chunk = chunk_of(style);
  uint32_t &extra = chunk->extra_owners[record_index(chunk, style)];
  if (extra) {
    extra--;
    return;
  }
  for (int i = 0; i < KX_PROP_COUNT; i++)
    if (style->values[i])
      kx_css_value_free(style->values[i]);
  // Sub-styles have no sub-styles of their own, so this recursion is one
  // level deep.
  for (int i = 0; i < KX_STYLE_PSEUDO_COUNT; i++)
    kx_style_free(style->pseudo[i]);
  if (style->custom_props)
    g_hash_table_unref(style->custom_props);
  style->values[0] = (kx_css_value *)(void *)chunk->head.released;
  chunk->head.released = style;
  if (!chunk->head.listed)
    chunk_link(chunk);
  if (--chunk->head.live)
    return;
  if (g_empty_chunks < kKeptChunks) {
    g_empty_chunks++;
    return;
  }
  chunk_unlink(chunk);
  free(chunk);
}

int css_style_sub_slot(int32_t pseudo_element) {
  // Pseudo-element codes 1 to 8 in slot order: placeholder (8) sits before
  // selection (5).
  static const int8_t kSlotOfCode[9] = {-1,
                                        KX_STYLE_SUB_BEFORE,
                                        KX_STYLE_SUB_AFTER,
                                        KX_STYLE_SUB_FIRST_LETTER,
                                        KX_STYLE_SUB_FIRST_LINE,
                                        KX_STYLE_SUB_SELECTION,
                                        KX_STYLE_SUB_MARKER,
                                        KX_STYLE_SUB_BACKDROP,
                                        KX_STYLE_SUB_PLACEHOLDER};
  return pseudo_element >= 1 && pseudo_element <= 8 ? kSlotOfCode[pseudo_element] : -1;
}

kx_style *kx_style_pseudo(const kx_style *style, int32_t pseudo_element) {
  int slot = css_style_sub_slot(pseudo_element);
  return style && slot >= 0 ? style->pseudo[slot] : NULL;
}

const char *kx_style_custom_prop(const kx_style *style, const char *name) {
  if (!style || !style->custom_props || !name)
    return NULL;
  // Names are stored lower-cased (see the declaration parser).
  char *key = g_ascii_strdown(name, -1);
  const char *text = (const char *)g_hash_table_lookup(style->custom_props, key);
  g_free(key);
  return text;
}

void cascade_for(const kx_style_env *env, css_converted *converted, kx_css_match *candidates,
                 guint count, kx_style *style,
                 const kx_style *parent, double root_font_size) {
  css_sort_matches(candidates, count);

  // Winners per property (borrowed) and which properties a candidate set.
  kx_css_value *winner[KX_PROP_COUNT];
  uint8_t set[KX_PROP_COUNT];
  memset(set, 0, sizeof set);
  int32_t set_list[KX_PROP_COUNT];
  int set_count = 0;
  for (guint i = 0; i < count; i++) {
    int32_t p = candidates[i].prop;
    if (p < 0 || p >= KX_PROP_COUNT)
      continue;
    kx_css_value *v = candidates[i].value;
    if (wide_keyword_of(v) == WIDE_REVERT) {
      // The nearest earlier declaration of a lower origin with the same
      // importance, passing over other reverts; none empties the slot.
      v = NULL;
      for (guint j = i; j-- > 0;) {
        const kx_css_match &e = candidates[j];
        if (e.prop == p && e.keys.important == candidates[i].keys.important &&
            e.keys.origin < candidates[i].keys.origin && wide_keyword_of(e.value) != WIDE_REVERT) {
          v = e.value;
          break;
        }
      }
    }
    winner[p] = v;
    if (!set[p]) {
      set[p] = 1;
      set_list[set_count++] = p;
    }
  }

  // CSS-wide keywords. "initial" keeps the initial value (an empty slot)
  // even on an inherited property; "unset" and "revert-layer" empty the
  // slot, after which an inherited property takes the parent's value.
  uint8_t keep_initial[KX_PROP_COUNT];
  memset(keep_initial, 0, sizeof keep_initial);
  for (int k = 0; k < set_count; k++) {
    int32_t p = set_list[k];
    kx_css_value *v = winner[p];
    switch (wide_keyword_of(v)) {
    case WIDE_INHERIT:
      v = parent ? parent->values[p] : NULL;
      break;
    case WIDE_INITIAL:
      v = NULL;
      keep_initial[p] = 1;
      break;
    case WIDE_UNSET:
    case WIDE_REVERT_LAYER:
    case WIDE_REVERT:  // only a revert that found another revert
      v = NULL;
      break;
    case WIDE_NONE:
      break;
    }
    slot_set(&style->values[p], v);
  }

  if (parent) {
    for (int32_t p : kInheritedProps.id)
      if (!style->values[p] && !keep_initial[p])
        slot_set(&style->values[p], parent->values[p]);
  }

  for (int32_t p : kColorKeywordProps) {
    kx_css_value *v = style->values[p];
    if (!v || v->kind != KX_CSS_KEYWORD || !v->text)
      continue;
    if (v->keyword == KX_KW_CURRENTCOLOR)
      slot_set(&style->values[p], style->values[KX_PROP_COLOR]);
    else if (v->keyword == KX_KW_TRANSPARENT) {
      if (!g_transparent)
        g_transparent = kx_css_value_new_color(0, 0, 0, 0);
      slot_set(&style->values[p], g_transparent);
    }
  }

  // Font size: always a px length afterwards.
  double P = parent_font_size(parent);
  kx_css_value *fs = style->values[KX_PROP_FONT_SIZE];
  double S = keep_initial[KX_PROP_FONT_SIZE] ? initial_font_size() : font_size_of(env, fs, P,
                                                                 root_font_size);
  if (!(fs && fs->kind == KX_CSS_LENGTH && fs->length.unit == KX_UNIT_PX && fs->length.number == S)) {
    const kx_css_value *pv = parent ? parent->values[KX_PROP_FONT_SIZE] : NULL;
    if (pv && pv->kind == KX_CSS_LENGTH && pv->length.unit == KX_UNIT_PX && pv->length.number == S)
      slot_set(&style->values[KX_PROP_FONT_SIZE], (kx_css_value *)pv);
    else
      set_font_size(converted, &style->values[KX_PROP_FONT_SIZE], S);
  }
  double R = root_font_size > 0 ? root_font_size : S;

  // Relative lengths. Only slots a candidate set can hold them: inherited
  // values were made absolute in the parent already.
  for (int k = 0; k < set_count; k++) {
    int32_t p = set_list[k];
    if (p == KX_PROP_FONT_SIZE || !style->values[p])
      continue;
    make_absolute(env, converted, &style->values[p], S, R);
  }
  css_adjust_computed(style, parent, S);
}
