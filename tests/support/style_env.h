// Test helper: a page's style record (kx_style_env), active on this thread
// for the helper's lifetime, as a tab's record is while the tab is styled,
// laid out and painted. Scopes nest; destroy them in reverse order.
#pragma once

#include "style/kx_style.h"

struct style_env_scope {
  kx_style_env env;
  kx_style_env *outer;

  explicit style_env_scope(double width = 1000, double height = 800) {
    kx_style_env_init(&env);
    kx_style_env_set_viewport(&env, width, height);
    outer = kx_style_env_enter(&env);
  }
  ~style_env_scope() {
    kx_style_env_leave(outer);
    kx_style_env_clear(&env);
  }
  style_env_scope(const style_env_scope &) = delete;
  style_env_scope &operator=(const style_env_scope &) = delete;

  void viewport(double width, double height) { kx_style_env_set_viewport(&env, width, height); }
};
