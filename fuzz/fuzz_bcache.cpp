// The compiled-script cache reader: the bytes become the cache file of a
// classic script (after a valid header when the first byte is even, as
// they are otherwise), and the page compiles and runs that script through
// the cache as it would on its next visit.
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"

static kx_fuzz_js_page g_page;
static std::string g_source;
static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_config_init();
  kx_bcache_init();
  if (!kx_fuzz_js_page_open(&g_page, "<p>x</p>", "http://fuzz.test/", 0)) abort();
  g_source = "var fuzz_total = 0;\nfunction fuzz_step(a, b) { return a * 31 + b.length; }\n"
             "for (var i = 0; i < 8; i++) fuzz_total = fuzz_step(fuzz_total, 'x' + i);\n";
  while (g_source.size() < 1100) g_source += "// the cache keeps scripts of 1024 bytes or more\n";
  char *path = kx_bcache_path_for(g_source.data(), g_source.size());
  if (!path) abort();
  g_path = path;
  g_free(path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  kx_bcache_forget(g_source.data(), g_source.size());
  std::string file;
  if (data[0] % 2 == 0) {
    uint32_t words[2] = {GUINT32_TO_LE(0x4B4A4243), GUINT32_TO_LE(kx_bcache_format_word())};
    file.assign((const char *)words, sizeof words);
  }
  file.append((const char *)data + 1, size - 1);
  char *dir = g_path_get_dirname(g_path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (!kx_fuzz_write_file(g_path, file.data(), file.size())) abort();
  JSContext *ctx = g_page.js->context;
  JSValue function = kx_js_compile_classic(g_page.js, g_source.data(), g_source.size(), "fuzz.js");
  if (JS_IsException(function)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  JSValue result = JS_EvalFunction(ctx, function);
  if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, result);
  return 0;
}
