// Test helper: the pass record handed to the layout routines under test.
// While a styled_doc lives it is that document's record (with the
// document's style record), else a record of work outside a pass (with
// outside_env, the defaults unless a test sets it). Either way its viewport
// is copied from that style record at the call, as the layout entry copies
// it for a real pass.
#pragma once

#include "layout/internal.h"

struct test_pass_slot {
  layout_pass outside = {};
  layout_pass *current = nullptr;  // the innermost styled_doc's record
  // The style record of work outside a pass (NULL: the defaults).
  const kx_style_env *outside_env = nullptr;
};

inline test_pass_slot &test_pass_slot_get() {
  static test_pass_slot slot;
  return slot;
}

inline layout_pass *test_pass() {
  test_pass_slot &slot = test_pass_slot_get();
  layout_pass *pass = slot.current ? slot.current : &slot.outside;
  layout_pass_outside(slot.current ? slot.current->env : slot.outside_env, pass);
  return pass;
}

// The query-container size the routines under test see (0 x 0: none).
inline void test_container_dims(double width, double height) {
  layout_pass *pass = test_pass();
  pass->container_w = width;
  pass->container_h = height;
}
