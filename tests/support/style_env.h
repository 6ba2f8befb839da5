// Test helper: a page's style record (kx_style_env) for the helper's
// lifetime, as a tab keeps one for its page. Tests hand `&scope.env` (or
// scope.get()) to the style, layout and paint calls of that page.
#pragma once

#include "style/kx_style.h"

struct style_env_scope {
  kx_style_env env;

  explicit style_env_scope(double width = 1000, double height = 800) {
    kx_style_env_init(&env);
    kx_style_env_set_viewport(&env, width, height);
  }
  ~style_env_scope() { kx_style_env_clear(&env); }
  style_env_scope(const style_env_scope &) = delete;
  style_env_scope &operator=(const style_env_scope &) = delete;

  void viewport(double width, double height) { kx_style_env_set_viewport(&env, width, height); }
  kx_style_env *get() { return &env; }
};
