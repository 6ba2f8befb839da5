// The compiled-script cache as a page's classic scripts go through it. The
// first byte chooses what the rest is:
//   0  a damaged cache file of the page's script after a valid header;
//   1  the whole cache file of the page's script, as it is;
//   2  a script of its own (padded to the size the cache keeps), compiled
//      through the cache, which writes its bytecode with the file's check;
//      the cache is then dropped from memory and the script compiled
//      again, so that the bytecode comes back through the file reader and
//      the engine's bytecode reader.
//
// Checks: a damaged file is a miss: the page's script runs from a fresh
// compile and computes what it always does; a written file is the header,
// the bytecode and the check the harness computes over it (FNV-1a, 64
// bits); bytecode read back from its cache file is the bytecode that was
// written (the engine writes the function read from the file as the same
// bytes).
//
// Damaged bytecode under a check that matches is left out: the engine's
// bytecode reader trusts its input, and the check is what keeps damage on
// disk away from it (regress/bcache holds such files, which must stay
// misses).
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"

static kx_fuzz_js_page g_page;
static std::string g_source;
static std::string g_path;
static int64_t g_expected;

static void fail(const char *what) {
  fprintf(stderr, "bcache: %s\n", what);
  abort();
}

static int64_t page_total(void) {
  JSContext *ctx = g_page.js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue total = JS_GetPropertyStr(ctx, global, "fuzz_total");
  int64_t n = -1;
  if (JS_ToInt64(ctx, &n, total) != 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    n = -1;
  }
  JS_FreeValue(ctx, total);
  JS_FreeValue(ctx, global);
  return n;
}

// Compiles and runs the page's script through the cache; its total, or -1
// when it did not run.
static int64_t run_page_script(void) {
  JSContext *ctx = g_page.js->context;
  kx_fuzz_js_run(&g_page, "fuzz_total = -1");
  JSValue function = kx_js_compile_classic(g_page.js, g_source.data(), g_source.size(), "fuzz.js");
  if (JS_IsException(function)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return -1;
  }
  JSValue result = JS_EvalFunction(ctx, function);
  if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, result);
  return page_total();
}

// The file the cache writes for `bytecode`: header, bytecode, check.
static std::string expected_file(const uint8_t *bytecode, size_t length) {
  uint64_t check = 14695981039346656037ull;
  for (size_t i = 0; i < length; i++) {
    check ^= bytecode[i];
    check *= 1099511628211ull;
  }
  uint32_t words[2] = {GUINT32_TO_LE(0x4B4A4243), GUINT32_TO_LE(kx_bcache_format_word())};
  uint64_t tail = GUINT64_TO_LE(check);
  std::string file((const char *)words, sizeof words);
  file.append((const char *)bytecode, length);
  file.append((const char *)&tail, sizeof tail);
  return file;
}

// Mode 2: the script's bytecode written to its file and read back.
static void round_trip(const std::string &script) {
  JSContext *ctx = g_page.js->context;
  std::string source = script;
  while (source.size() < 1100) source += "\n// the cache keeps scripts of 1024 bytes or more";
  kx_bcache_forget(source.data(), source.size());
  JSValue first = kx_js_compile_classic(g_page.js, source.data(), source.size(), "own.js");
  if (JS_IsException(first)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  JS_FreeValue(ctx, first);
  size_t written_size = 0;
  uint8_t *written = kx_bcache_get(source.data(), source.size(), &written_size);
  if (!written) return;  // too large for the cache
  char *path = kx_bcache_path_for(source.data(), source.size());
  gchar *file = NULL;
  gsize file_length = 0;
  if (!path || !g_file_get_contents(path, &file, &file_length, NULL)) fail("no cache file was written");
  if (std::string(file, file_length) != expected_file(written, written_size))
    fail("the cache file is not the header, the bytecode and its check");
  g_free(file);
  g_free(path);
  // Forget the memory copy only: the next compile reads the file.
  kx_bcache_shutdown();
  kx_bcache_init();
  size_t file_size = 0;
  uint8_t *from_file = kx_bcache_get(source.data(), source.size(), &file_size);
  if (!from_file || file_size != written_size || memcmp(from_file, written, file_size) != 0)
    fail("the cache file does not give back the bytecode written");
  g_free(from_file);
  kx_bcache_shutdown();
  kx_bcache_init();
  JSValue again = kx_js_compile_classic(g_page.js, source.data(), source.size(), "own.js");
  if (JS_IsException(again)) fail("bytecode read back from its file does not load");
  size_t size = 0;
  uint8_t *bytes = JS_WriteObject(ctx, &size, again, JS_WRITE_OBJ_BYTECODE);
  if (!bytes || size != written_size || memcmp(bytes, written, size) != 0)
    fail("bytecode read back from its file is not the bytecode written");
  js_free(ctx, bytes);
  JS_FreeValue(ctx, again);
  g_free(written);
  kx_bcache_forget(source.data(), source.size());
}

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
  kx_bcache_forget(g_source.data(), g_source.size());
  g_expected = run_page_script();
  kx_bcache_forget(g_source.data(), g_source.size());
  if (g_expected < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  int mode = data[0] % 3;
  if (mode == 2) {
    round_trip(std::string((const char *)data + 1, size - 1));
    return 0;
  }
  kx_bcache_forget(g_source.data(), g_source.size());
  std::string file;
  if (mode == 0) {
    uint32_t words[2] = {GUINT32_TO_LE(0x4B4A4243), GUINT32_TO_LE(kx_bcache_format_word())};
    file.assign((const char *)words, sizeof words);
  }
  file.append((const char *)data + 1, size - 1);
  char *dir = g_path_get_dirname(g_path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (!kx_fuzz_write_file(g_path, file.data(), file.size())) abort();
  if (run_page_script() != g_expected) fail("a damaged cache file changed what the script computes");
  return 0;
}
