// The per-pass text memo: what the measures learnt about each inline run's
// text, so that a run is shaped once per pass where the results allow.
//
// OPTIMIZATION: the natural and the narrowest width of a run come from one
// unwrapped shaping; a run laid out at a width its unwrapped line fits in
// takes that line's height instead of being shaped again; and the height of
// a run at a given width and text style is kept for the rest of the pass, so
// that laying a flex or grid item out again does not reshape its text. Short
// runs whose measuring layouts come out the same (text, attributes, font,
// tabs, direction) share one shaping: list items, table cells and headings
// of a generated page repeat their words many times.
// Runs with atomic inline boxes (whose sizes change between measures) are
// left out. Results are the same with the memo off.
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/internal.h"

static int g_enabled = 1;
static int g_pass_active;
static std::unordered_map<const kx_box *, text_memo_entry> g_entries;
static uint64_t g_shapings;

// The fonts of the pass's measuring layouts (owned copies); a shared key
// names a font by its place here.
static std::vector<PangoFontDescription *> g_fonts;

// Shared results by key: the text, attributes and tabs in Pango's own
// notation, the font's number, direction, caller bits and font size. A key
// is kept only from the second time its hash is seen, so that texts that
// never repeat cost a hash each.
static std::unordered_map<std::string, text_memo_shared> g_shared;
static std::unordered_set<size_t> g_seen;

// Texts longer than this are not shared: long runs rarely repeat, and
// their keys would cost memory.
#define SHARED_TEXT_MAX 160

static void shared_clear(void) {
  for (PangoFontDescription *fd : g_fonts) pango_font_description_free(fd);
  std::vector<PangoFontDescription *>().swap(g_fonts);
  std::unordered_map<std::string, text_memo_shared>().swap(g_shared);
  std::unordered_set<size_t>().swap(g_seen);
}

static uint32_t font_number(const PangoFontDescription *fd) {
  for (size_t i = 0; i < g_fonts.size(); i++)
    if (pango_font_description_equal(g_fonts[i], fd)) return (uint32_t)i;
  g_fonts.push_back(pango_font_description_copy(fd));
  return (uint32_t)(g_fonts.size() - 1);
}

void text_memo_pass_begin(void) {
  g_entries.clear();
  shared_clear();
  g_pass_active = 1;
}

void text_memo_pass_end(void) {
  // Swapping with an empty map gives the buckets back too.
  std::unordered_map<const kx_box *, text_memo_entry>().swap(g_entries);
  shared_clear();
  g_pass_active = 0;
}

void text_memo_set_enabled(int enabled) {
  g_enabled = enabled ? 1 : 0;
  if (!enabled) {
    g_entries.clear();
    shared_clear();
  }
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

text_memo_shared *text_memo_shared_for(PangoLayout *layout, unsigned bits, double font_px) {
  if (!g_enabled || !g_pass_active || !layout) return NULL;
  const char *text = pango_layout_get_text(layout);
  size_t len = text ? strlen(text) : 0;
  const PangoFontDescription *fd = pango_layout_get_font_description(layout);
  if (!text || len > SHARED_TEXT_MAX || !fd) return NULL;
  std::string k(text, len);
  k.push_back('\0');
  PangoAttrList *attrs = pango_layout_get_attributes(layout);
  if (attrs) {
    char *a = pango_attr_list_to_string(attrs);
    k += a;
    g_free(a);
  }
  k.push_back('\0');
  PangoTabArray *tabs = pango_layout_get_tabs(layout);
  if (tabs) {
    char *t = pango_tab_array_to_string(tabs);
    k += t;
    g_free(t);
    pango_tab_array_free(tabs);
  }
  k.push_back('\0');
  unsigned dir = (unsigned)pango_context_get_base_dir(pango_layout_get_context(layout));
  unsigned flags[5] = {bits, dir, pango_layout_get_auto_dir(layout) ? 1u : 0u,
                       (unsigned)pango_layout_get_width(layout), font_number(fd)};
  k.append((const char *)flags, sizeof flags);
  k.append((const char *)&font_px, sizeof font_px);
  auto found = g_shared.find(k);
  if (found != g_shared.end()) return &found->second;
  if (g_seen.insert(std::hash<std::string>()(k)).second) return NULL;
  text_memo_shared fresh = {};
  fresh.natural_px = -1;
  fresh.min_px = -1;
  fresh.min_wrapped_px = -1;
  return &g_shared.emplace(std::move(k), fresh).first->second;
}
