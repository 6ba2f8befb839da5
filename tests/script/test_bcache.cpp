// The compiled-script cache: files written and read back, files of another
// engine version and corrupt or truncated files (misses that get rewritten),
// file and folder modes, payload limits, and sources that are not
// NUL-terminated; built-in scripts held for the life of the process.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <string>

#include "script/script_internal.h"
#include "tests/script/js_page.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_home("kx-script-bcache");

// A classic script of about `size` bytes whose result is `answer`.
std::string script_of(size_t size, int answer) {
  std::string text = "var pad = '";
  while (text.size() + 40 < size) text += 'p';
  text += "'; (function () { return " + std::to_string(answer) + " })()";
  return text;
}

std::string run_compiled(kx_js *js, const std::string &source) {
  JSValue fn = kx_js_compile_classic(js, source.data(), source.size(), "<test>");
  if (JS_IsException(fn)) {
    JS_FreeValue(js->context, JS_GetException(js->context));
    return "<exception>";
  }
  JSValue result = JS_EvalFunction(js->context, fn);
  const char *text = JS_ToCString(js->context, result);
  std::string out = text ? text : "<none>";
  if (text) JS_FreeCString(js->context, text);
  JS_FreeValue(js->context, result);
  return out;
}

std::string read_file(const char *path) {
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &contents, &size, nullptr)) return "";
  std::string out(contents, size);
  g_free(contents);
  return out;
}

void write_file(const char *path, const std::string &bytes) {
  ASSERT_TRUE(g_file_set_contents(path, bytes.data(), (gssize)bytes.size(), nullptr));
}

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++) out[i] = (char)((v >> (8 * i)) & 0xff);
  return out;
}

class ScriptBcache : public ::testing::Test {
 protected:
  void SetUp() override { kx_bcache_init(); }
  void TearDown() override { kx_bcache_shutdown(); }
};

TEST_F(ScriptBcache, FileIsWrittenAndReadBackAfterRestart) {
  kx_test_js page;
  std::string source = script_of(2000, 11);
  EXPECT_EQ(run_compiled(page.js, source), "11");

  char *path = kx_bcache_path_for(source.data(), source.size());
  ASSERT_NE(path, nullptr);
  std::string file = read_file(path);
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(file.substr(0, 4), "CBJK");
  EXPECT_EQ(file.substr(4, 4), le32(kx_bcache_format_word()));

  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char *dir = g_path_get_dirname(path);
  ASSERT_EQ(stat(dir, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  GDir *listing = g_dir_open(dir, 0, nullptr);
  int entries = 0;
  while (g_dir_read_name(listing)) entries++;
  g_dir_close(listing);
  EXPECT_EQ(entries, 1);
  g_free(dir);

  // A new process state reads the file back; the script runs from it.
  kx_bcache_shutdown();
  kx_bcache_init();
  size_t length = 0;
  uint8_t *payload = kx_bcache_get(source.data(), source.size(), &length);
  ASSERT_NE(payload, nullptr);
  // The payload lies between the header and the 8-byte check.
  EXPECT_EQ(std::string((const char *)payload, length), file.substr(8, file.size() - 16));
  g_free(payload);
  EXPECT_EQ(run_compiled(page.js, source), "11");
  EXPECT_EQ(read_file(path), file);
  g_free(path);
}

TEST_F(ScriptBcache, ShortSourcesAreNeverCached) {
  kx_test_js page;
  std::string source = script_of(1023, 5);
  ASSERT_LT(source.size(), 1024u);
  EXPECT_EQ(run_compiled(page.js, source), "5");
  char *path = kx_bcache_path_for(source.data(), source.size());
  EXPECT_FALSE(g_file_test(path, G_FILE_TEST_EXISTS));
  g_free(path);
}

// Files that must be misses; each is replaced by the recompiled script.
TEST_F(ScriptBcache, ForeignCorruptAndTruncatedFilesAreRewritten) {
  kx_test_js page;
  std::string model_source = script_of(1500, 1);
  EXPECT_EQ(run_compiled(page.js, model_source), "1");
  char *model_path = kx_bcache_path_for(model_source.data(), model_source.size());
  std::string model = read_file(model_path);
  g_free(model_path);
  ASSERT_GT(model.size(), 40u);
  std::string header = model.substr(0, 8);
  std::string payload = model.substr(8, model.size() - 16);
  std::string check = model.substr(model.size() - 8);
  // One byte of the bytecode changed: the engine's reader would take it
  // (and may crash on it); the check turns it into a miss.
  std::string damaged = payload;
  damaged[damaged.size() / 2] ^= 0x21;

  uint32_t other_version = kx_bcache_format_word() ^ 0x5a5a5a5a;
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"another engine version", "CBJK" + le32(other_version) + payload},
      {"another magic", "XBJK" + header.substr(4) + payload},
      {"truncated bytecode", header + payload.substr(0, payload.size() / 2)},
      {"truncated bytecode with its check", header + payload.substr(0, payload.size() / 2) + check},
      {"one damaged byte", header + damaged + check},
      {"no check", header + payload},
      {"corrupt bytecode", header + std::string(payload.size(), '\x5a')},
      {"header only", header},
      {"short file", "CBJ"},
  };
  int answer = 100;
  for (const Case &c : cases) {
    answer++;
    std::string source = script_of(1500, answer);
    char *path = kx_bcache_path_for(source.data(), source.size());
    char *dir = g_path_get_dirname(path);
    g_mkdir_with_parents(dir, 0700);
    write_file(path, c.bytes);
    EXPECT_EQ(run_compiled(page.js, source), std::to_string(answer)) << c.what;
    std::string rewritten = read_file(path);
    EXPECT_EQ(rewritten.substr(0, 8), header) << c.what;
    EXPECT_GT(rewritten.size(), 8u) << c.what;
    // The rewritten file loads in a fresh process state.
    kx_bcache_shutdown();
    kx_bcache_init();
    EXPECT_EQ(run_compiled(page.js, source), std::to_string(answer)) << c.what;
    EXPECT_EQ(read_file(path), rewritten) << c.what;
    g_free(dir);
    g_free(path);
  }
}

TEST_F(ScriptBcache, PayloadLimitsAndRepeatedStores) {
  std::string big(4u * 1024u * 1024u, 'b');
  const char source_a[] = "source a";
  kx_bcache_put(source_a, sizeof source_a, (const uint8_t *)big.data(), big.size());
  size_t length = 0;
  uint8_t *payload = kx_bcache_get(source_a, sizeof source_a, &length);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(length, big.size());
  g_free(payload);

  std::string too_big(4u * 1024u * 1024u + 1u, 'c');
  const char source_c[] = "source c";
  kx_bcache_put(source_c, sizeof source_c, (const uint8_t *)too_big.data(), too_big.size());
  EXPECT_EQ(kx_bcache_get(source_c, sizeof source_c, &length), nullptr);
  kx_bcache_put(source_c, 0, (const uint8_t *)"x", 1);
  kx_bcache_put(nullptr, 3, (const uint8_t *)"x", 1);
  EXPECT_EQ(kx_bcache_get(nullptr, 3, &length), nullptr);

  // A second store of a source keeps the first payload and file.
  const char source_d[] = "source d";
  kx_bcache_put(source_d, sizeof source_d, (const uint8_t *)"first", 5);
  kx_bcache_put(source_d, sizeof source_d, (const uint8_t *)"second", 6);
  payload = kx_bcache_get(source_d, sizeof source_d, &length);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(std::string((const char *)payload, length), "first");
  g_free(payload);
  char *path = kx_bcache_path_for(source_d, sizeof source_d);
  EXPECT_EQ(read_file(path).substr(8, 5), "first");
  kx_bcache_forget(source_d, sizeof source_d);
  EXPECT_FALSE(g_file_test(path, G_FILE_TEST_EXISTS));
  EXPECT_EQ(kx_bcache_get(source_d, sizeof source_d, &length), nullptr);
  g_free(path);
}

TEST_F(ScriptBcache, SourceWithoutTerminatorIsReadToItsLength) {
  kx_test_js page;
  // Exactly three bytes on the heap, no terminator after them.
  char *bytes = (char *)g_malloc(3);
  memcpy(bytes, "6*7", 3);
  JSValue fn = kx_js_compile_classic(page.js, bytes, 3, "<bytes>");
  ASSERT_FALSE(JS_IsException(fn));
  JSValue result = JS_EvalFunction(page.js->context, fn);
  int32_t value = 0;
  JS_ToInt32(page.js->context, &value, result);
  EXPECT_EQ(value, 42);
  JS_FreeValue(page.js->context, result);
  g_free(bytes);

  // A long body sliced out of a larger buffer compiles only its own bytes.
  std::string source = script_of(1200, 9);
  std::string buffer = source + ") syntax error after the body";
  EXPECT_EQ(run_compiled(page.js, buffer.substr(0, source.size())), "9");
  JSValue sliced = kx_js_compile_classic(page.js, buffer.data(), source.size(), "<slice>");
  ASSERT_FALSE(JS_IsException(sliced));
  JS_FreeValue(page.js->context, sliced);
}

TEST_F(ScriptBcache, MemoryKeepsTheMostRecentlyUsedSixteenMegabytes) {
  std::string payload(4u * 1024u * 1024u, 'm');
  const char *sources[] = {"lru a", "lru b", "lru c", "lru d", "lru e"};
  size_t length = 0;
  for (int i = 0; i < 4; i++) {
    kx_bcache_put(sources[i], 5, (const uint8_t *)payload.data(), payload.size());
    g_usleep(2000);
  }
  g_free(kx_bcache_get(sources[0], 5, &length));  // a is now the most recent
  g_usleep(2000);
  kx_bcache_put(sources[4], 5, (const uint8_t *)payload.data(), payload.size());
  // Without the files only memory answers: b went out to make room.
  for (const char *source : sources) {
    char *path = kx_bcache_path_for(source, 5);
    g_unlink(path);
    g_free(path);
  }
  const bool held[] = {true, false, true, true, true};
  for (int i = 0; i < 5; i++) {
    uint8_t *bytes = kx_bcache_get(sources[i], 5, &length);
    EXPECT_EQ(bytes != nullptr, held[i]) << sources[i];
    g_free(bytes);
  }
}

// Built-in scripts held by address: the first call per process stores the
// compile in the cache (and its file), later calls answer from memory even
// when the file changes; a new process state that finds a corrupt file
// compiles again and rewrites it; a script that does not compile answers
// JS_EXCEPTION with its exception pending.
std::string run_static(kx_js *js, const char *source, size_t length) {
  JSContext *ctx = js->context;
  JSValue fn = kx_js_static_script(js, source, length, "<t>");
  JSValue result = JS_IsException(fn) ? fn : JS_EvalFunction(ctx, fn);
  if (JS_IsException(result)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return "<exception>";
  }
  const char *text = JS_ToCString(ctx, result);
  std::string out = text ? text : "<none>";
  if (text) JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, result);
  return out;
}

TEST_F(ScriptBcache, StaticScriptsCompileOncePerProcess) {
  static const char source[] = "var held = 'built-in'; 6 * 7";
  const size_t length = sizeof source - 1;
  kx_test_js page;
  EXPECT_EQ(run_static(page.js, source, length), "42");
  char *path = kx_bcache_path_for(source, length);
  ASSERT_NE(path, nullptr);
  std::string file = read_file(path);
  ASSERT_GT(file.size(), 8u);
  EXPECT_EQ(file.substr(0, 8), "CBJK" + le32(kx_bcache_format_word()));

  // Held in memory: a damaged file is not read again in this process, and
  // another context reads the same bytecode.
  std::string corrupt = file.substr(0, 8) + std::string(file.size() - 8, '\x5a');
  write_file(path, corrupt);
  EXPECT_EQ(run_static(page.js, source, length), "42");
  kx_test_js other;
  EXPECT_EQ(run_static(other.js, source, length), "42");
  EXPECT_EQ(read_file(path), corrupt);

  // A new process state: the corrupt file is a miss, compiled and rewritten;
  // the next new state reads the rewritten file.
  for (int round = 0; round < 2; round++) {
    kx_bcache_shutdown();
    kx_bcache_init();
    EXPECT_EQ(run_static(page.js, source, length), "42") << round;
    EXPECT_EQ(read_file(path), file) << round;
  }

  static const char broken[] = "var = ;";
  EXPECT_EQ(run_static(page.js, broken, sizeof broken - 1), "<exception>");
  EXPECT_TRUE(JS_IsException(kx_js_static_script(nullptr, source, length, "<t>")));
  g_free(path);
}

// Last: initialises the configuration for the rest of this process.
TEST_F(ScriptBcache, CacheSwitchedOffWorksInMemoryOnly) {
  kx_bcache_shutdown();
  kx_config_init();
  kx_config_mut()->cache_enabled = 0;
  char *root = g_build_filename(g_get_user_cache_dir(), "kestrava", "jsbc", NULL);
  char *moved = g_strconcat(root, ".before", NULL);
  g_rename(root, moved);
  kx_bcache_init();
  EXPECT_FALSE(g_file_test(root, G_FILE_TEST_EXISTS));
  const char source[] = "memory only";
  kx_bcache_put(source, sizeof source, (const uint8_t *)"bytes", 5);
  size_t length = 0;
  uint8_t *bytes = kx_bcache_get(source, sizeof source, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 5u);
  g_free(bytes);
  EXPECT_EQ(kx_bcache_path_for(source, sizeof source), nullptr);
  EXPECT_FALSE(g_file_test(root, G_FILE_TEST_EXISTS));
  kx_config_mut()->cache_enabled = 1;
  g_rename(moved, root);
  g_free(moved);
  g_free(root);
}

}  // namespace
