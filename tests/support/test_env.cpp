// Linked into every test executable: a fixed environment, set before any
// test runs, whether the test is started by CTest or by hand.
#include <glib.h>

namespace {

struct TestEnv {
  TestEnv() {
    // Text is measured with DejaVu only, never the host's fonts.
    g_setenv("FONTCONFIG_FILE", KX_TEST_FONTCONFIG, FALSE);
    g_setenv("KX_TEST_DATA", KX_TEST_DATA_DIR, FALSE);
    g_setenv("KX_BINARY", KX_TEST_BINARY, FALSE);
  }
} g_test_env;

}  // namespace

// Leak checking (ASan builds): fontconfig keeps patterns that Pango's font
// map caches for the life of the process where the leak checker cannot see
// them; OpenSSL keeps per-thread random-generator state (used by libcurl) of
// GLib's worker threads, which are still alive at exit, in thread-specific
// slots the checker does not scan. Neither is a leak of ours.
extern "C" const char *__lsan_default_suppressions(void) {
  return "leak:libfontconfig.so\nleak:libcrypto.so\n";
}
