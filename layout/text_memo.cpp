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
#include <unordered_map>

#include "layout/internal.h"

static int g_enabled = 1;
static int g_pass_active;
static std::unordered_map<const kx_box *, text_memo_entry> g_entries;
static uint64_t g_shapings;

void text_memo_pass_begin(void) {
  g_entries.clear();
  g_pass_active = 1;
}

void text_memo_pass_end(void) {
  // Swapping with an empty map gives the buckets back too.
  std::unordered_map<const kx_box *, text_memo_entry>().swap(g_entries);
  g_pass_active = 0;
}

void text_memo_set_enabled(int enabled) {
  g_enabled = enabled ? 1 : 0;
  if (!enabled) g_entries.clear();
}

int text_memo_enabled(void) { return g_enabled; }

void text_memo_note_shaping(void) { g_shapings++; }

uint64_t text_memo_shaping_count(void) { return g_shapings; }

text_memo_entry *text_memo_lookup(const kx_box *run, const kx_style *style, int create) {
  if (!g_enabled || !g_pass_active || !run || !run->text) return NULL;
  if (run->atomics && run->atomics->len > 0) return NULL;
  auto found = g_entries.find(run);
  // A box freed and another made at its address during the pass shows by
  // its text.
  if (found != g_entries.end() && found->second.style == style && found->second.text == run->text)
    return &found->second;
  if (!create) return NULL;
  text_memo_entry &e = g_entries[run];
  e = text_memo_entry{};
  e.style = style;
  e.text = run->text;
  e.r.min_px = -1;
  e.r.min_wrapped_px = -1;
  return &e;
}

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
