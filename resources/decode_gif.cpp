// GIF decoding with giflib, record by record, so that every size is checked
// before anything is allocated: the canvas against the decoder limits, each
// frame against the canvas. Frames are composited here: disposal of the
// previous frame (restore to background clears its rectangle, restore to
// previous puts back the canvas saved before it), then the frame's
// non-transparent pixels replace the canvas pixels (source-over with an
// opaque source).
#include <gif_lib.h>
#include <string.h>

#include "resources/decode_internal.h"

// All frames together may hold at most this many bytes of copies.
static const int64_t MAX_FRAME_BYTES = 512LL * 1024 * 1024;

struct gif_src {
  const unsigned char *p;
  size_t len, pos;
};

static int gif_read(GifFileType *gif, GifByteType *buf, int n) {
  gif_src *s = (gif_src *)gif->UserData;
  if (n <= 0) return 0;
  size_t left = s->len - s->pos;
  size_t k = (size_t)n < left ? (size_t)n : left;
  memcpy(buf, s->p + s->pos, k);
  s->pos += k;
  return (int)k;
}

// Skips the image data of a frame that is not drawn.
static int gif_skip_image(GifFileType *gif) {
  int size;
  GifByteType *block;
  if (DGifGetCode(gif, &size, &block) != GIF_OK) return 0;
  while (block)
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return 0;
  return 1;
}

int kx_decode_gif(const unsigned char *bytes, size_t length, int max_frames, int whole,
                  int (*on_frame)(const uint32_t *canvas, int32_t duration_ms, void *user),
                  void *user, int32_t *w, int32_t *h) {
  if (!bytes || length < 6 || (memcmp(bytes, "GIF87a", 6) && memcmp(bytes, "GIF89a", 6)))
    return 0;
  gif_src src = {bytes, length, 0};
  int err = 0;
  GifFileType *gif = DGifOpen(&src, gif_read, &err);
  if (!gif) return 0;
  int64_t cw = gif->SWidth, ch = gif->SHeight;
  if (!kx_decode_size_ok(cw, ch)) {
    DGifCloseFile(gif, &err);
    return 0;
  }
  size_t count = (size_t)cw * (size_t)ch;
  uint32_t *canvas = (uint32_t *)g_try_malloc0(count * 4);
  GifByteType *line = (GifByteType *)g_try_malloc((size_t)cw);
  uint32_t *saved = NULL;
  int frames = 0, ok = 0, stop = 0;
  int64_t total = 0;
  GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  int prev_disposal = DISPOSAL_UNSPECIFIED, have_saved = 0;
  int64_t prev_x = 0, prev_y = 0, prev_w = 0, prev_h = 0;
  if (!canvas || !line) goto done;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) goto done;
    if (type == TERMINATE_RECORD_TYPE) {
      ok = 1;
      goto done;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *ext;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) goto done;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) goto done;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) goto done;
    if (DGifGetImageDesc(gif) != GIF_OK) goto done;
    // giflib keeps a descriptor for every frame read; drop them as we go.
    if (gif->ImageCount > 0 && gif->SavedImages) {
      SavedImage *si = &gif->SavedImages[gif->ImageCount - 1];
      if (si->ImageDesc.ColorMap) GifFreeMapObject(si->ImageDesc.ColorMap);
      si->ImageDesc.ColorMap = NULL;
    }
    if (stop || frames >= max_frames) {
      if (!whole || !gif_skip_image(gif)) goto done;
      gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      continue;
    }
    int64_t fx = gif->Image.Left, fy = gif->Image.Top;
    int64_t fw = gif->Image.Width, fh = gif->Image.Height;
    ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (fw < 1 || fh < 1 || fw > cw || fh > ch || !map) goto done;
    // Disposal of the previous frame, then the save this frame asks for.
    if (prev_disposal == DISPOSE_BACKGROUND) {
      for (int64_t y = prev_y; y < prev_y + prev_h && y < ch; y++)
        for (int64_t x = prev_x; x < prev_x + prev_w && x < cw; x++) canvas[y * cw + x] = 0;
    } else if (prev_disposal == DISPOSE_PREVIOUS && have_saved) {
      memcpy(canvas, saved, count * 4);
    }
    have_saved = 0;
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      if (!saved) saved = (uint32_t *)g_try_malloc(count * 4);
      if (saved) {
        memcpy(saved, canvas, count * 4);
        have_saved = 1;
      }
    }
    uint32_t colours[256];
    for (int i = 0; i < 256; i++) {
      if (i < map->ColorCount) {
        GifColorType c = map->Colors[i];
        colours[i] = 0xff000000u | ((uint32_t)c.Red << 16) | ((uint32_t)c.Green << 8) | c.Blue;
      } else {
        colours[i] = 0;  // out of the colour table: left as it is
      }
    }
    int transparent = gcb.TransparentColor;
    // Interlaced frames store rows in four passes.
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    int passes = gif->Image.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
      int64_t y0 = passes == 1 ? 0 : start[pass], dy = passes == 1 ? 1 : step[pass];
      for (int64_t r = y0; r < fh; r += dy) {
        if (DGifGetLine(gif, line, (int)fw) != GIF_OK) goto done;
        int64_t y = fy + r;
        if (y >= ch) continue;
        uint32_t *dst = canvas + y * cw;
        for (int64_t x = 0; x < fw; x++) {
          int64_t cx = fx + x;
          if (cx >= cw || line[x] == transparent || !colours[line[x]]) continue;
          dst[cx] = colours[line[x]];
        }
      }
    }
    total += (int64_t)count * 4;
    if (total > MAX_FRAME_BYTES) goto done;
    prev_disposal = gcb.DisposalMode;
    prev_x = fx, prev_y = fy, prev_w = fw, prev_h = fh;
    int32_t duration = gcb.DelayTime * 10;
    if (duration < 1) duration = 100;
    frames++;
    if (!on_frame(canvas, duration, user)) stop = 1;
    if (stop && !whole) {
      ok = 1;
      goto done;
    }
    gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
done:
  DGifCloseFile(gif, &err);
  g_free(canvas);
  g_free(line);
  g_free(saved);
  if (frames > 0 && (ok || !whole)) {
    *w = (int32_t)cw;
    *h = (int32_t)ch;
    return frames;
  }
  return 0;
}
