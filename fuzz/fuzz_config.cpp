// The configuration file reader: the bytes are kestrava.conf; the settings
// read from it are dumped and saved, and the saved file read again must
// give the same settings.
#include <string>

#include "core/kx_core.h"
#include "fuzz/fuzz_support.h"

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string dir = kx_fuzz_home() + "/config/kestrava";
  g_mkdir_with_parents(dir.c_str(), 0700);
  g_path = dir + "/kestrava.conf";
  // Settings come from the file alone.
  for (const char *v : {"KX_NO_CACHE", "KX_NO_LOCAL_STORAGE", "KX_NO_IMAGES", "KX_NO_WATCHDOG",
                        "KX_HOME_URL", "KX_USER_AGENT", "KX_HTTP_PROXY", "KX_HTTPS_PROXY",
                        "KX_NO_PROXY", "KX_GSK_RENDERER"})
    g_unsetenv(v);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  if (!kx_fuzz_write_file(g_path, data, size)) abort();
  kx_config_init();
  char *first = kx_config_dump();
  GError *error = NULL;
  gboolean saved = kx_config_save(&error);
  g_clear_error(&error);
  kx_config_shutdown();
  if (saved) {
    kx_config_init();
    char *second = kx_config_dump();
    if (strcmp(first, second) != 0) {
      fprintf(stderr, "config: settings changed when saved and read again:\n%s---\n%s", first, second);
      abort();
    }
    g_free(second);
    kx_config_shutdown();
  }
  g_free(first);
  return 0;
}
