// Libraries opened on first use: a present library fills every slot, a
// missing library or symbol leaves every slot NULL with one warning, and
// "already loaded" never loads.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "url/kx_url.h"

namespace {

std::vector<std::string> g_warnings;

GLogWriterOutput capture_writer(GLogLevelFlags level, const GLogField *fields, gsize n, gpointer) {
  if (level & G_LOG_LEVEL_WARNING) {
    for (gsize i = 0; i < n; i++)
      if (strcmp(fields[i].key, "MESSAGE") == 0) g_warnings.emplace_back((const char *)fields[i].value);
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, NULL);
}

struct CaptureInstaller {
  CaptureInstaller() { g_log_set_writer_func(capture_writer, NULL, NULL); }
} g_capture_installer;

struct math_api {
  double (*cos)(double);
  double (*sqrt)(double);
};

TEST(LazyLib, PresentLibraryFillsEverySlotOnce) {
  static math_api api;
  static const kx_lazy_symbol symbols[] = {
      {"cos", (gpointer *)&api.cos},
      {"sqrt", (gpointer *)&api.sqrt},
  };
  static kx_lazy_lib lib = {"libm.so.6", 0, "test", "no maths", symbols, G_N_ELEMENTS(symbols), 0};
  g_warnings.clear();
  EXPECT_EQ(kx_lazy_lib_loaded(&lib), 0);  // asking does not load
  EXPECT_EQ(api.sqrt, nullptr);
  ASSERT_EQ(kx_lazy_lib_load(&lib), 1);
  EXPECT_EQ(kx_lazy_lib_loaded(&lib), 1);
  ASSERT_NE(api.sqrt, nullptr);
  EXPECT_DOUBLE_EQ(api.sqrt(9.0), 3.0);
  EXPECT_DOUBLE_EQ(api.cos(0.0), 1.0);
  EXPECT_EQ(kx_lazy_lib_load(&lib), 1);  // again: the same answer
  EXPECT_TRUE(g_warnings.empty());
}

TEST(LazyLib, MissingLibraryOrSymbolLeavesNoSlotAndWarnsOnce) {
  static math_api api_a, api_b;
  static const kx_lazy_symbol no_lib[] = {{"cos", (gpointer *)&api_a.cos}};
  // The first symbol exists, the second does not: the first slot is cleared again.
  static const kx_lazy_symbol no_symbol[] = {
      {"cos", (gpointer *)&api_b.cos},
      {"kx_no_such_function", (gpointer *)&api_b.sqrt},
  };
  static kx_lazy_lib missing = {"libkx-no-such-library.so.9", 0, "test", "no maths", no_lib, 1, 0};
  static kx_lazy_lib lacking = {"libm.so.6", 0, "test", "no maths", no_symbol, 2, 0};
  struct Case {
    kx_lazy_lib *lib;
    math_api *api;
    const char *warning_start;
  } cases[] = {
      {&missing, &api_a, "test: libkx-no-such-library.so.9 could not be loaded ("},
      {&lacking, &api_b, "test: libm.so.6 has no kx_no_such_function; no maths"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lib->soname);
    g_warnings.clear();
    EXPECT_EQ(kx_lazy_lib_load(c.lib), 0);
    EXPECT_EQ(kx_lazy_lib_load(c.lib), 0);
    EXPECT_EQ(kx_lazy_lib_loaded(c.lib), 0);
    EXPECT_EQ(c.api->cos, nullptr);
    EXPECT_EQ(c.api->sqrt, nullptr);
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0].rfind(c.warning_start, 0), 0u) << g_warnings[0];
  }
}

}  // namespace
