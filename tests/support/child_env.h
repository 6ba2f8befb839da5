// The sanitizer options a test hands on to a child process it starts with
// an environment of its own. scripts/test runs the sanitizer build's tests
// without symbolizing stacks (failed tests run again with symbols); a child
// that did not inherit that would pay for symbolizing on every exit.
#pragma once

#include <glib.h>

#include <string>

// "ASAN_OPTIONS=" with the test's own options, then `extra` (which wins
// where both set one option); "" when there are none.
inline std::string kx_child_asan_options(const std::string &extra = "") {
  const char *own = g_getenv("ASAN_OPTIONS");
  std::string value = own ? own : "";
  if (!extra.empty()) value += (value.empty() ? "" : ":") + extra;
  return value.empty() ? "" : "ASAN_OPTIONS=" + value;
}
