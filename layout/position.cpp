// Positioning helpers of block layout: the relative-offset pass over a laid
// out tree, and the static position of absolutely positioned boxes (the
// lowest margin-box bottom, inside the containing box, of the boxes whose
// elements come before the positioned element in document order).
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Relative offsets
// ---------------------------------------------------------------------------

// An offset length: em as 16 px, % of the base, any other unit as px.
static int offset_length(const kx_css_value *v, double base, double *out) {
  if (!v || v->kind != KX_CSS_LENGTH) return 0;
  double n = v->length.number;
  switch (v->length.unit) {
    case KX_UNIT_EM:
      n *= 16;
      break;
    case KX_UNIT_PCT:
      n = n * base / 100;
      break;
    default:
      break;
  }
  *out = layout_clamp_px(n, 0);
  return 1;
}

// The offset along one axis: the start side when it is set and not auto,
// else minus the end side.
static double axis_offset(const kx_style *st, int32_t start_prop, int32_t end_prop, double base) {
  const kx_css_value *start = style_value(st, start_prop);
  double d = 0;
  if (start && kx_css_keyword_of(start) != KX_KW_AUTO) {
    if (!offset_length(start, base, &d)) d = 0;
    return d;
  }
  if (offset_length(style_value(st, end_prop), base, &d)) return -d;
  return 0;
}

static int is_relative(const kx_style *st) {
  return kx_css_keyword_of(style_value(st, KX_PROP_POSITION)) == KX_KW_RELATIVE;
}

int style_may_offset(const kx_style *style) {
  if (!style) return 0;
  if (is_relative(style)) return 1;
  // Pseudo-elements, and theirs (a ::before's ::marker).
  for (const kx_style *p : style->pseudo)
    if (style_may_offset(p)) return 1;
  return 0;
}

struct offset_frame {
  kx_box *box;
  double width_base, height_base;
};

void apply_position_offsets(kx_box *box, double width_base, double height_base) {
  if (!box) return;
  // Offsets add up, so the order of the visits does not matter; an
  // explicit stack keeps deep trees off the call stack.
  std::vector<offset_frame> stack;
  stack.push_back({box, width_base, height_base});
  while (!stack.empty()) {
    offset_frame f = stack.back();
    stack.pop_back();
    kx_box *b = f.box;
    if (is_relative(b->style)) {
      double dx = axis_offset(b->style, KX_PROP_LEFT, KX_PROP_RIGHT, f.width_base);
      double dy = axis_offset(b->style, KX_PROP_TOP, KX_PROP_BOTTOM, f.height_base);
      if (dx != 0 || dy != 0) shift_box_tree(b, dx, dy);
    }
    for (kx_box *c = b->first_child; c; c = c->next_sibling) stack.push_back({c, b->w, b->h});
    // A run's atomic inline boxes are laid out in frames of their own, at
    // their placeholders: each is offset in its frame, its containing
    // block being the run's.
    for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
      kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
      if (a) stack.push_back({a, f.width_base, f.height_base});
    }
  }
}

// ---------------------------------------------------------------------------
// Static position
// ---------------------------------------------------------------------------

int node_precedes_walk(const kx_node *start, const kx_node *first, const kx_node *second,
                       int depth) {
  if (!start || depth >= KX_LAYOUT_MAX_DEPTH) return 0;
  if (start == first) return 1;
  if (start == second) return 2;
  for (const kx_node *c = start->first_child; c; c = c->next_sibling) {
    int r = node_precedes_walk(c, first, second, depth + 1);
    if (r) return r;
  }
  return 0;
}

static int is_ancestor(const kx_node *a, const kx_node *node) {
  for (const kx_node *p = node ? node->parent : NULL; p; p = p->parent)
    if (p == a) return 1;
  return 0;
}

static const kx_node *topmost(const kx_node *n) {
  while (n->parent) n = n->parent;
  return n;
}

static double margin_box_bottom(const kx_box *b) {
  return b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP] + b->padding[KX_EDGE_TOP] + b->h +
         b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_BOTTOM] + b->margin[KX_EDGE_BOTTOM];
}

void static_abs_y_walk(const kx_box *box, const kx_node *node, double *y) {
  if (!box || !node || !y) return;
  const kx_node *top = topmost(node);
  std::vector<const kx_box *> stack{box};
  while (!stack.empty()) {
    const kx_box *b = stack.back();
    stack.pop_back();
    const kx_node *e = b->node;
    if (e && e != node && !style_is_absolute_or_fixed(b->style) && !is_ancestor(e, node) &&
        node_precedes_walk(top, e, node, 0) == 1) {
      double bottom = margin_box_bottom(b);
      if (bottom > *y) *y = bottom;
    }
    // Pushed last to first so that children are visited in order.
    std::vector<const kx_box *> kids;
    for (const kx_box *c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    for (size_t i = kids.size(); i > 0; i--) stack.push_back(kids[i - 1]);
  }
}

// OPTIMIZATION: with the pass's pre-order numbering, "precedes and is not an
// ancestor" is "the element's last descendant comes before the node", one
// comparison. A containing box asked a second time keeps its candidates
// (end number, bottom) sorted with running maxima, so each further
// positioned box costs a binary search; boxes placed later are added to
// the summaries of their ancestors as they are linked. Results are the same
// as static_abs_y_walk's.
namespace {

struct candidate {
  uint32_t end;
  double bottom;
};

struct abs_summary {
  int32_t queries = 0;
  int32_t built = 0;
  std::vector<candidate> sorted;  // by end
  std::vector<double> running;    // running maximum of bottoms over sorted
  std::vector<candidate> pending; // added since the last sort
};

int number_of(layout_pass *pass, const kx_node *n, uint32_t *out) {
  return layout_node_number(n, pass->node_order_pass, out);
}

// The candidate of one box: an element that is numbered and not
// absolutely or fixed positioned.
int candidate_of(layout_pass *pass, const kx_box *b, candidate *out) {
  uint32_t num;
  if (!b->node || style_is_absolute_or_fixed(b->style) || !number_of(pass, b->node, &num)) return 0;
  out->end = g_array_index(pass->node_order_end, uint32_t, num);
  out->bottom = margin_box_bottom(b);
  return 1;
}

// Calls fn for every candidate of the subtree of `box`, leaving out the
// subtree of `skip`.
template <typename Fn>
void each_candidate(layout_pass *pass, const kx_box *box, const kx_box *skip, Fn fn) {
  std::vector<const kx_box *> stack{box};
  while (!stack.empty()) {
    const kx_box *b = stack.back();
    stack.pop_back();
    if (b == skip) continue;
    candidate c;
    if (candidate_of(pass, b, &c)) fn(c);
    for (const kx_box *k = b->first_child; k; k = k->next_sibling) stack.push_back(k);
  }
}

void summary_sort(abs_summary &s) {
  s.sorted.insert(s.sorted.end(), s.pending.begin(), s.pending.end());
  s.pending.clear();
  std::sort(s.sorted.begin(), s.sorted.end(),
            [](const candidate &a, const candidate &b) { return a.end < b.end; });
  s.running.resize(s.sorted.size());
  double m = -KX_LAYOUT_MAX_PX * 4;
  for (size_t i = 0; i < s.sorted.size(); i++) {
    if (s.sorted[i].bottom > m) m = s.sorted[i].bottom;
    s.running[i] = m;
  }
}

}  // namespace

// The part of the pass record this file keeps: a summary per containing
// box, made on first use and freed by static_abs_reset.
struct abs_pass_state {
  std::unordered_map<const kx_box *, abs_summary> summaries;
};

double static_abs_y_fast(layout_pass *pass, kx_box *containing, const kx_node *node,
                         const kx_box *self, double y) {
  uint32_t num;
  if (!number_of(pass, node, &num)) {
    static_abs_y_walk(containing, node, &y);
    return y;
  }
  // The positioned box itself is already linked under the containing box
  // but not placed yet; its subtree holds only the node and what follows
  // it, so it is left out (and is added once placed).
  if (!pass->abs) pass->abs = new abs_pass_state;
  abs_summary &s = pass->abs->summaries[containing];
  s.queries++;
  if (!s.built && s.queries < 2) {
    each_candidate(pass, containing, self, [&](const candidate &c) {
      if (c.end < num && c.bottom > y) y = c.bottom;
    });
    return y;
  }
  if (!s.built) {
    each_candidate(pass, containing, self, [&](const candidate &c) { s.pending.push_back(c); });
    summary_sort(s);
    s.built = 1;
  } else if (s.pending.size() > 64 + s.sorted.size() / 8) {
    summary_sort(s);
  }
  auto it = std::lower_bound(s.sorted.begin(), s.sorted.end(), num,
                             [](const candidate &c, uint32_t n) { return c.end < n; });
  size_t n = (size_t)(it - s.sorted.begin());
  if (n > 0 && s.running[n - 1] > y) y = s.running[n - 1];
  for (const candidate &c : s.pending)
    if (c.end < num && c.bottom > y) y = c.bottom;
  return y;
}

void static_abs_note_subtree(layout_pass *pass, kx_box *box) {
  if (!box || !pass->abs || pass->abs->summaries.empty()) return;
  std::unordered_map<const kx_box *, abs_summary> &summaries = pass->abs->summaries;
  std::vector<candidate> added;
  each_candidate(pass, box, NULL, [&](const candidate &c) { added.push_back(c); });
  if (added.empty()) return;
  for (const kx_box *a = box->parent; a; a = a->parent) {
    auto it = summaries.find(a);
    if (it == summaries.end() || !it->second.built) continue;
    it->second.pending.insert(it->second.pending.end(), added.begin(), added.end());
  }
}

void static_abs_reset(layout_pass *pass) {
  delete pass->abs;
  pass->abs = NULL;
}
