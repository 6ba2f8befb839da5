// Image decoders through the engine's entry points: the whole decoder
// chain (ICO/CUR, PNG, GIF, BMP, JPEG, WebP, SVG), the ICO reader and the
// GIF animation reader; a decoded picture is read back.
#include "fuzz/fuzz_support.h"
#include "resources/kx_resources.h"

static void read_back(kx_texture *texture) {
  int32_t w = kx_texture_get_width(texture), h = kx_texture_get_height(texture);
  // The decoders refuse anything larger than 16384 a side or 64 Mi pixels.
  if (w < 0 || h < 0 || w > 16384 || h > 16384 || (int64_t)w * h > 67108864) abort();
  if (texture && (int64_t)w * h <= 1 << 20) {
    size_t stride = (size_t)w * 4;
    unsigned char *pixels = (unsigned char *)g_malloc(stride * (size_t)h + 1);
    kx_texture_download(texture, pixels, stride);
    g_free(pixels);
  }
  kx_texture_unref(texture);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1024 * 1024) return 0;
  int32_t w = 0, h = 0;
  kx_image_detect_format(data, size);
  read_back(kx_image_decode_bytes(data, size, &w, &h));
  read_back(kx_image_decode_ico(data, size, &w, &h));
  GArray *frames = kx_image_decode_anim(data, size, &w, &h);
  if (frames) {
    for (guint i = 0; i < frames->len; i++)
      kx_texture_get_width(g_array_index(frames, kx_image_anim_frame, i).texture);
    kx_image_anim_frames_free(frames);
  }
  return 0;
}
