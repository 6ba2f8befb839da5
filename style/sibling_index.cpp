// The sibling index of a style pass: the position of each element among
// its parent's element children, from the start and from the end, and
// among the children of its own name, for :nth-child(), :nth-last-child(),
// :nth-of-type(), :nth-last-of-type() and :first-, :last- and
// :only-of-type.
//
// OPTIMIZATION: counting the siblings before an element costs as many
// steps as it has siblings, so a list of n items styled by an nth rule
// costs n * n / 2 steps. The index counts a parent's children once, the
// first time one of them is asked about, and answers every later question
// about them from a table. It lives as long as the pass that made it, in
// which the tree does not change; the next pass makes a new one, so
// siblings inserted or removed between passes are counted afresh.
#include "style/selector.h"

#include <string_view>
#include <unordered_map>

struct css_sibling_index {
  std::unordered_map<const kx_node *, css_sibling_pos> positions;
  // Children of one name counted so far, while a parent is counted; kept
  // for its capacity.
  std::unordered_map<std::string_view, uint32_t> names;
};

css_sibling_index *css_sibling_index_new(void) { return new css_sibling_index; }

void css_sibling_index_free(css_sibling_index *index) { delete index; }

namespace {

// A frame root is the only element of its document's top: it has no
// siblings, and is no sibling of the page's elements beside it.
const css_sibling_pos k_alone = {1, 1, 1, 1};

int counted(const kx_node *c) { return c->kind == KX_NODE_ELEMENT && !kx_node_is_frame_root(c); }

// Counts the element children of `parent` into the table.
void count_children(css_sibling_index *index, const kx_node *parent) {
  uint32_t elements = 0;
  index->names.clear();
  for (const kx_node *c = parent->first_child; c; c = c->next_sibling) {
    if (!counted(c))
      continue;
    css_sibling_pos &pos = index->positions[c];
    pos.index = ++elements;
    // An element without a name has no sibling of its name.
    pos.type_index = c->name ? ++index->names[std::string_view(c->name)] : 1;
  }
  for (const kx_node *c = parent->first_child; c; c = c->next_sibling) {
    if (!counted(c))
      continue;
    css_sibling_pos &pos = index->positions[c];
    pos.from_end = elements - pos.index + 1;
    uint32_t of_name = c->name ? index->names[std::string_view(c->name)] : 1;
    pos.type_from_end = of_name - pos.type_index + 1;
  }
}

}  // namespace

const css_sibling_pos *css_sibling_index_get(css_sibling_index *index, const kx_node *el) {
  if (!index || !el || el->kind != KX_NODE_ELEMENT || !el->parent)
    return NULL;
  if (kx_node_is_frame_root(el))
    return &k_alone;
  auto found = index->positions.find(el);
  if (found != index->positions.end())
    return &found->second;
  count_children(index, el->parent);
  found = index->positions.find(el);
  return found != index->positions.end() ? &found->second : NULL;
}
