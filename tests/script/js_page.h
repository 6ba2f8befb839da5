// A script context for tests: its log lines are collected in order, and
// eval() gives kx_js_eval_source's answer as a string ("<null>" for NULL).
#pragma once

#include <string>
#include <vector>

// Tests of the script host and of the libraries installed into it read
// the context record.
#include "script/context_record.h"

struct kx_test_js {
  kx_js *js = nullptr;
  std::vector<std::string> lines;
  // Called for every log line after it is recorded (may be empty).
  void (*on_line)(kx_test_js *page, const char *line) = nullptr;

  static void log(const char *line, void *ud) {
    kx_test_js *page = static_cast<kx_test_js *>(ud);
    page->lines.push_back(line);
    if (page->on_line) page->on_line(page, line);
  }

  kx_test_js() { js = kx_js_new(log, this, nullptr, nullptr, nullptr, nullptr); }
  ~kx_test_js() { kx_js_free(js); }
  kx_test_js(const kx_test_js &) = delete;
  kx_test_js &operator=(const kx_test_js &) = delete;

  std::string eval(const char *source) {
    char *out = kx_js_eval_source(js, source, nullptr);
    std::string text = out ? out : "<null>";
    g_free(out);
    return text;
  }
  // Defines a native global function for the test.
  void define(const char *name, JSCFunction *fn, int length) {
    JSValue global = JS_GetGlobalObject(js->context);
    JS_SetPropertyStr(js->context, global, name, JS_NewCFunction(js->context, fn, name, length));
    JS_FreeValue(js->context, global);
  }
};
