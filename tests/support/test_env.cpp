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
