// Fonts as the font loader receives them: the signature check, FreeType's
// open of the face, and the WOFF and WOFF2 unpacking whose SFNT output is
// checked again as the loader does before registering it.
#include "fuzz/fuzz_support.h"
#include "resources/kx_resources.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1024 * 1024) return 0;
  kx_font_bytes_look_like_font(data, size);
  kx_font_bytes_check(data, size);
  size_t sfnt_size = 0;
  int cff = 0;
  unsigned char *sfnt = kx_font_woff_to_sfnt(data, size, &sfnt_size, &cff);
  if (sfnt) {
    kx_font_bytes_look_like_font(sfnt, sfnt_size);
    kx_font_bytes_check(sfnt, sfnt_size);
  }
  g_free(sfnt);
  return 0;
}
