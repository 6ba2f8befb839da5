// The per-pass text memo: what the measures learnt about each inline run's
// text, so that a run is shaped once per pass where the results allow.
//
// OPTIMIZATION: the natural and the narrowest width of a run come from one
// unwrapped shaping; a run laid out at a width its unwrapped line fits in
// takes that line's height instead of being shaped again; and the height of
// a run at a given width and text style is kept for the rest of the pass, so
// that laying a flex or grid item out again does not reshape its text. Runs
// whose measuring layouts come out the same (list items, table cells and
// headings of a generated page repeat their words many times) find their
// shaping in the text cache.
// Runs with atomic inline boxes (whose sizes change between measures) are
// left out. Results are the same with the memo off.
//
// OPTIMIZATION: finding a shaping in the text cache still costs a Pango
// layout set up to write its key: its font, attributes and text. A run's
// lines at a width and its unwrapped results are kept under the run's own
// inputs (text_memo_run_key: values, not the addresses of a pass's styles
// or boxes), so that the many like runs of a page, and every unchanged run
// of the next pass (a relayout after a script changed the page), take them
// without a layout. They are kept per thread, as the text cache is, by the
// 128-bit keyed digest of the key, and let go of all at once past a limit.
//
// OPTIMIZATION: a run finds its record through the box's record in the
// pass (box_memo, by the number kx_box.memo_slot holds) rather than by
// hashing its address. The boxes' records are kept here for all the memos
// of the pass: numbered in a table of chunks that stay in place as it
// grows, each naming its box, so that a number left from an earlier pass,
// or a record made for a freed box, is never taken for the box's own (a new
// box starts with 0).
#include <string.h>

#include <deque>
#include <string>
#include <unordered_map>

#include "layout/internal.h"

namespace {

// Process-wide, main thread only: the switch (tests and benchmarks), the
// shaping count and the last pass number given out. None holds anything of
// a page; the numbers only tell passes apart.
int g_enabled = 1;
uint64_t g_last_serial;
uint64_t g_shapings;

}  // namespace

// The kept results, per thread (see text_cache.cpp for the digests): the
// lines of runs at a width and the results of unwrapped shapings, and the
// bytes they take together.
struct kept_digest {
  uint64_t lo, hi;
  bool operator==(const kept_digest &o) const { return lo == o.lo && hi == o.hi; }
};
struct kept_digest_hash {
  size_t operator()(const kept_digest &d) const { return (size_t)d.lo; }
};
template <typename V>
using kept_map = std::unordered_map<kept_digest, V, kept_digest_hash>;

namespace {

thread_local kept_map<text_memo_lines> g_kept_lines;
thread_local kept_map<text_memo_results> g_kept_unwrapped;
thread_local size_t g_kept_bytes;
const size_t kKeptBytesMax = (size_t)8 << 20;
size_t g_kept_limit = kKeptBytesMax;  // main thread only, like the switch
// An entry's bytes besides a measure's line starts: digest, value, the
// table's node and bucket.
const size_t kKeptEntryBytes = sizeof(kept_digest) + 48;

}  // namespace

// The part of the pass record this file keeps, from text_memo_pass_begin to
// text_memo_pass_end (NULL: not in a pass). Its records live in the pass's
// arena.
struct text_memo_state {
  explicit text_memo_state(layout_arena *a) : entries(arena_allocator<text_memo_entry>(a)) {
    boxes.arena = a;
  }
  uint64_t serial;  // this pass's number, never 0
  box_memo_table boxes = {};
  std::deque<text_memo_entry, arena_allocator<text_memo_entry>> entries;
};

// The lang and dir table of pango_text.cpp lives as long as the text memo:
// both trust that the document does not change within a pass.
void text_memo_pass_begin(layout_pass *pass) {
  run_i18n_pass_end(pass);
  delete pass->text;
  pass->text = new text_memo_state(pass_arena(pass));
  pass->text->serial = ++g_last_serial;
  pass->box_memos = &pass->text->boxes;
}

box_memo *box_memo_get(layout_pass *pass, const kx_box *box) {
  box_memo *r = box_memo_find(pass, box);
  box_memo_table *t = pass->box_memos;
  if (r || !t) return r;
  if (t->count >= UINT32_MAX - 1) return NULL;
  uint32_t chunk = t->count >> BOX_MEMO_CHUNK_BITS;
  if (chunk == t->chunk_count) {
    if (t->chunk_count == t->chunk_cap) {
      uint32_t cap = t->chunk_cap ? t->chunk_cap * 2 : 64;
      box_memo **chunks = (box_memo **)layout_arena_alloc_or_die(t->arena, cap * sizeof *chunks,
                                                                 alignof(box_memo *));
      if (t->chunk_count) memcpy(chunks, t->chunks, t->chunk_count * sizeof *chunks);
      t->chunks = chunks;
      t->chunk_cap = cap;
    }
    t->chunks[t->chunk_count++] = (box_memo *)layout_arena_alloc_or_die(
        t->arena, BOX_MEMO_CHUNK * sizeof(box_memo), alignof(box_memo));
  }
  r = &t->chunks[chunk][t->count & (BOX_MEMO_CHUNK - 1)];
  *r = box_memo{};
  r->box = box;
  t->count++;
  // The number is layout's bookkeeping, not part of the box's geometry.
  ((kx_box *)box)->memo_slot = t->count;
  return r;
}

uint64_t text_memo_pass_serial(layout_pass *pass) { return pass->text ? pass->text->serial : 0; }

void text_memo_pass_end(layout_pass *pass) {
  run_i18n_pass_end(pass);
  delete pass->text;
  pass->text = NULL;
  pass->box_memos = NULL;
}

void text_memo_set_enabled(int enabled) { g_enabled = enabled ? 1 : 0; }

int text_memo_enabled(void) { return g_enabled; }

void text_memo_note_shaping(void) { g_shapings++; }

uint64_t text_memo_shaping_count(void) { return g_shapings; }

text_memo_entry *text_memo_lookup(layout_pass *pass, const kx_box *run, const kx_style *style,
                                  int create) {
  text_memo_state *ts = pass->text;
  if (!g_enabled || !ts || !run || !run->text) return NULL;
  if (run->atomics && run->atomics->len > 0) return NULL;
  box_memo *rec = box_memo_find(pass, run);
  text_memo_entry *found = rec ? rec->text : NULL;
  // A box freed and another made at its address during the pass shows by
  // its text.
  if (found && found->style == style && found->text == run->text) return found;
  if (!create) return NULL;
  if (!rec) rec = box_memo_get(pass, run);
  if (!rec) return NULL;
  if (!rec->text) {
    ts->entries.emplace_back();
    rec->text = &ts->entries.back();
  }
  text_memo_entry &e = *rec->text;
  e = text_memo_entry{};
  e.style = style;
  e.text = run->text;
  e.r.min_px = -1;
  e.r.min_wrapped_px = -1;
  return &e;
}

void text_memo_key_put_string(std::string *key, const char *s) {
  // Length first, so that the key reads back; NULL differs from "".
  uint32_t n = s ? (uint32_t)strlen(s) + 1 : 0;
  key->append((const char *)&n, sizeof n);
  if (s) key->append(s, n - 1);
}

void text_memo_run_key(layout_pass *pass, const kx_box *run, const kx_style *cs, double width,
                       std::string *key) {
  key->clear();
  auto put = [key](const auto &field) { key->append((const char *)&field, sizeof field); };
  inline_style_key(pass, cs, width, key);
  put(width);
  put(kx_css_font_sources_generation());
  PangoFontMap *map = measure_font_map();
  put(map ? pango_font_map_get_serial(map) : 0u);
  const char *lang = NULL;
  int dir = 0;
  run_i18n_of(pass, run, &lang, &dir);
  put(dir);
  text_memo_key_put_string(key, lang);
  text_memo_key_put_string(key, run->text);
  guint n = run->spans ? run->spans->len : 0;
  put(n);
  for (guint i = 0; i < n; i++) {
    const kx_style_span *s = &g_array_index(run->spans, kx_style_span, i);
    put(s->kind);
    put(s->weight);
    put(s->start);
    put(s->len);
    put(s->value);
    if (s->kind == KX_SPAN_FAMILY)
      inline_span_family_key(pass, s->family, key);
    else
      text_memo_key_put_string(key, s->family);
  }
}

// What a table of kept results holds under `key`, or NULL; and keeping a
// value there. Nothing is kept with the memo or the text cache off.
template <typename T>
static const T *kept_find(kept_map<T> &map, const std::string &key) {
  if (!g_enabled || !text_cache_enabled()) return NULL;
  uint64_t d[2];
  text_cache_digest(key, d);
  auto found = map.find(kept_digest{d[0], d[1]});
  return found == map.end() ? NULL : &found->second;
}

static size_t kept_value_bytes(const text_memo_lines &v) {
  return sizeof v + v.m.lines.size() * sizeof(text_line) +
         v.m.aligned.size() * sizeof(text_line_aligned);
}

static size_t kept_value_bytes(const text_memo_results &v) { return sizeof v; }

template <typename T>
static void kept_keep(kept_map<T> &map, const std::string &key, const T &value) {
  if (!g_enabled || !text_cache_enabled()) return;
  size_t bytes = kKeptEntryBytes + kept_value_bytes(value);
  if (bytes > g_kept_limit) return;
  if (g_kept_bytes + bytes > g_kept_limit) text_memo_kept_clear();
  uint64_t d[2];
  text_cache_digest(key, d);
  auto made = map.try_emplace(kept_digest{d[0], d[1]}, value);
  if (made.second) {
    g_kept_bytes += bytes;
    return;
  }
  g_kept_bytes -= kKeptEntryBytes + kept_value_bytes(made.first->second);
  made.first->second = value;
  g_kept_bytes += bytes;
}

const text_memo_lines *text_memo_lines_find(layout_pass *, const std::string &key) {
  return kept_find(g_kept_lines, key);
}

void text_memo_lines_keep(layout_pass *, const std::string &key, const text_memo_lines &lines) {
  kept_keep(g_kept_lines, key, lines);
}

const text_memo_results *text_memo_unwrapped_find(layout_pass *, const std::string &key) {
  return kept_find(g_kept_unwrapped, key);
}

void text_memo_unwrapped_keep(layout_pass *, const std::string &key, const text_memo_results &r) {
  kept_keep(g_kept_unwrapped, key, r);
}

void text_memo_kept_clear(void) {
  g_kept_lines.clear();
  g_kept_unwrapped.clear();
  g_kept_bytes = 0;
}

void text_memo_set_kept_limit(size_t bytes) {
  g_kept_limit = bytes ? bytes : kKeptBytesMax;
  if (g_kept_bytes > g_kept_limit) text_memo_kept_clear();
}

size_t text_memo_kept_bytes(void) { return g_kept_bytes; }

int text_memo_height_at(const text_memo_entry *e, double width, double *h) {
  for (int i = 0; e && i < e->n_heights; i++) {
    if (e->widths[i] == width) {
      *h = e->heights[i];
      return 1;
    }
  }
  return 0;
}

void text_memo_store_height(text_memo_entry *e, double width, double h) {
  if (!e) return;
  int slot = e->n_heights < TEXT_MEMO_HEIGHTS ? e->n_heights++ : e->next_height;
  e->next_height = (uint8_t)((slot + 1) % TEXT_MEMO_HEIGHTS);
  e->widths[slot] = width;
  e->heights[slot] = h;
}
