// Image decoding: files of every format made here with the libraries'
// encoders (or written byte by byte), decoded and sampled; animated GIFs
// with each disposal; truncated, corrupted and oversized files, which must
// all fail cleanly (this test runs under ASan).
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <stdio.h>
#include <jpeglib.h>
#include <png.h>
#include <string.h>
#include <webp/encode.h>

#include <random>
#include <string>
#include <vector>

#include "resources/kx_resources.h"

namespace {

// Channels are straight, not premultiplied, and held as ints so that the multiplication in premul
// and the differences in expect_near work on signed values without wrapping.
struct rgba {
  int r, g, b, a;
};

// 32 x 32 in four quadrants: red, green / blue, half-transparent white
// (pictures without alpha get opaque yellow there instead).
const int S = 32;
rgba pattern(int x, int y, int alpha) {
  // The row half counts 2 and the column half 1, so (4, 27) gives 2 + 0 = 2, blue. Only quadrant 3
  // depends on alpha.
  int q = (y >= S / 2) * 2 + (x >= S / 2);
  static const rgba c[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
  if (q == 3 && !alpha) return {255, 255, 0, 255};
  return c[q];
}

// Rows run top to bottom with four bytes per pixel even when alpha is 0, so pixel (x, y) starts at
// (y * S + x) * 4. make_jpeg relies on that layout when it drops or replaces the fourth byte.
std::vector<unsigned char> rgba_pixels(int alpha) {
  std::vector<unsigned char> v;
  for (int y = 0; y < S; y++)
    for (int x = 0; x < S; x++) {
      rgba p = pattern(x, y, alpha);
      v.insert(v.end(), {(unsigned char)p.r, (unsigned char)p.g, (unsigned char)p.b, (unsigned char)p.a});
    }
  return v;
}

// libpng hands over the file in pieces, so each call must append. The pointer it gets back is the
// string that was registered with png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string *>(png_get_io_ptr(png))->append((const char *)data, n);
}

std::string make_png(int interlace) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_append, NULL);
  png_set_IHDR(png, info, S, S, 8, PNG_COLOR_TYPE_RGBA,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> px = rgba_pixels(1);
  std::vector<png_bytep> rows;
  // The row pointers point into px, which must stay alive and must not grow until png_write_image
  // returns. That call also runs the seven Adam7 passes itself, reading the rows again for each
  // pass.
  for (int y = 0; y < S; y++) rows.push_back(px.data() + y * S * 4);
  png_write_image(png, rows.data());
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  return out;
}

// mode 0 baseline, 1 progressive, 2 CMYK (inverted, as Adobe writes it).
std::string make_jpeg(int mode) {
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which already reports its
  // own failures through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *buf = NULL;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = S;
  c.image_height = S;
  c.input_components = mode == 2 ? 4 : 3;
  c.in_color_space = mode == 2 ? JCS_CMYK : JCS_RGB;
  // jpeg_set_defaults chooses the file's colour space and component setup from in_color_space, so
  // the input fields must be set before it. Quality and progression adjust what it has set up, so
  // they must follow it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (mode == 1) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // The row buffer is sized for four components. RGB input fills only its first 96 of 128 bytes.
  std::vector<unsigned char> px = rgba_pixels(0), row(S * 4);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop after 32 rows.
  while (c.next_scanline < c.image_height) {
    int y = (int)c.next_scanline;
    for (int x = 0; x < S; x++) {
      const unsigned char *p = px.data() + (y * S + x) * 4;
      if (mode == 2) {
        // In inverted CMYK 255 means no ink. With K at 255 the other three components equal R, G
        // and B, so red is stored as (255, 0, 0, 255) and comes back as C * K / 255 = 255 for its
        // red channel.
        row[x * 4] = p[0], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[2], row[x * 4 + 3] = 255;
      } else {
        row[x * 3] = p[0], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[2];
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out((const char *)buf, size);
  // jpeg_mem_dest had the library allocate buf with malloc, so the caller frees it, once its bytes
  // are copied into out.
  free(buf);
  return out;
}

std::string make_webp(int lossless) {
  std::vector<unsigned char> px = rgba_pixels(1);
  uint8_t *out = NULL;
  size_t n = lossless ? WebPEncodeLosslessRGBA(px.data(), S, S, S * 4, &out)
                      : WebPEncodeRGBA(px.data(), S, S, S * 4, 95, &out);
  std::string s((const char *)out, n);
  // The encoder allocated this buffer, so it goes back through the WebP library's own release
  // function after the copy.
  WebPFree(out);
  return s;
}

// Little-endian, as BMP, ICO and DIB fields require. The casts keep one byte each, so bits above
// 15 are dropped, and put32 sends the low half first: 20000 = 0x4e20 becomes 20 4e 00 00.
void put16(std::string &s, uint32_t v) { s.push_back((char)(v & 255)), s.push_back((char)(v >> 8)); }
void put32(std::string &s, uint32_t v) { put16(s, v & 0xffff), put16(s, v >> 16); }

const rgba kPalette[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

// The colour a bitmap of `bpp` bits should show at (x, y).
rgba bmp_expected(int bpp, int x, int y) {
  int q = (y >= S / 2) * 2 + (x >= S / 2);
  // One bit can select only the first two palette entries, so the lower half repeats red and
  // green. With 4 and 8 bits the fourth quadrant is the palette's yellow, because palette entries
  // carry no alpha here.
  if (bpp == 1) return kPalette[q % 2];
  if (bpp <= 8) return kPalette[q];
  return pattern(x, y, bpp == 32);
}

// A DIB header, palette and rows (bottom-up unless top_down), optionally
// with a doubled height and an AND mask for icons.
std::string make_dib(int bpp, int top_down, int icon, int mask_x, int mask_y) {
  std::string s;
  put32(s, 40);
  put32(s, S);
  int h = icon ? 2 * S : S;
  // A negative height marks a top-down bitmap: -32 is stored as 0xffffffe0. In an icon the height
  // counts the picture and its mask together, 64 here, although only 32 colour rows are written.
  put32(s, top_down ? (uint32_t)-h : (uint32_t)h);
  put16(s, 1);
  put16(s, (uint32_t)bpp);
  put32(s, 0);
  put32(s, 0);
  put32(s, 2835), put32(s, 2835);
  // The header states how many palette entries follow. With 4 and 8 bits that is 4, not the 16 or
  // 256 the depth allows, so a reader assuming a full palette would take pixel rows for colours.
  int colours = bpp <= 8 ? (bpp == 1 ? 2 : 4) : 0;
  put32(s, (uint32_t)colours);
  put32(s, 0);
  for (int i = 0; i < colours; i++) {
    // Palette entries are stored blue, green, red and a zero byte.
    s.push_back((char)kPalette[i].b), s.push_back((char)kPalette[i].g);
    s.push_back((char)kPalette[i].r), s.push_back(0);
  }
  // Rows are rounded up to whole 32-bit units: 1 bit gives (32 + 31) / 32 * 4 = 4 bytes, 4 bits
  // give 16 and 24 bits give 96.
  int row_bytes = (S * bpp + 31) / 32 * 4;
  for (int r = 0; r < S; r++) {
    // r counts rows in file order and y is the picture row stored there, so a bottom-up file
    // starts with y = 31.
    int y = top_down ? r : S - 1 - r;
    std::string row((size_t)row_bytes, '\0');
    for (int x = 0; x < S; x++) {
      int q = (y >= S / 2) * 2 + (x >= S / 2);
      rgba p = pattern(x, y, 1);
      if (bpp <= 8) {
        int idx = bpp == 1 ? q % 2 : q;
        int bit = x * bpp;
        // The leftmost pixel takes the highest bits of a byte, and the OR keeps the neighbours
        // already packed there. With 4 bits, x = 5 is bit 20: byte 2, shift 8 - 4 - 4 = 0, the low
        // half.
        row[bit / 8] = (char)(row[bit / 8] | (idx << (8 - bpp - bit % 8)));
      } else if (bpp == 24) {
        rgba o = pattern(x, y, 0);
        row[x * 3] = (char)o.b, row[x * 3 + 1] = (char)o.g, row[x * 3 + 2] = (char)o.r;
      } else {
        // The alpha byte is stored beside straight colour values. The expected pixels are
        // premultiplied only later, by premul.
        row[x * 4] = (char)p.b, row[x * 4 + 1] = (char)p.g, row[x * 4 + 2] = (char)p.r;
        row[x * 4 + 3] = (char)p.a;
      }
    }
    s += row;
  }
  if (icon) {
    int mrow = (S + 31) / 32 * 4;
    for (int r = 0; r < S; r++) {
      int y = S - 1 - r;
      std::string row((size_t)mrow, '\0');
      // A set mask bit makes its pixel transparent. For mask_x = 1 the byte is 0x80 >> 1 = 0x40. A
      // mask_y outside 0 to 31 matches no row, so mask_x is then not used as an index.
      if (y == mask_y) row[mask_x / 8] = (char)(0x80 >> (mask_x % 8));
      s += row;
    }
  }
  return s;
}

std::string make_bmp(int bpp, int top_down) {
  std::string dib = make_dib(bpp, top_down, 0, 0, 0);
  int colours = bpp <= 8 ? (bpp == 1 ? 2 : 4) : 0;
  std::string s = "BM";
  put32(s, (uint32_t)(14 + dib.size()));
  put32(s, 0);
  // The pixel offset counts the 14-byte file header, the 40-byte DIB header and the palette, so a
  // file with four colours starts its pixels at 70. The colour count must stay the same as the one
  // make_dib works out.
  put32(s, (uint32_t)(14 + 40 + colours * 4));
  return s + dib;
}

// An icon with a small 8-bit entry and a larger one: a 32-bit bitmap whose
// mask clears (1, 2), or a PNG.
std::string make_ico(int png_entry) {
  std::string small = make_dib(8, 0, 1, 40, 40);  // mask beyond the picture: nothing cleared
  // Pretend the small one is 16 x 16 in the directory.
  std::string big = png_entry ? make_png(0) : make_dib(32, 0, 1, 1, 2);
  std::string s;
  put16(s, 0), put16(s, 1), put16(s, 2);
  // The data begins after the 6-byte icon header and two directory entries of 16 bytes each, at
  // 38.
  uint32_t off = 6 + 32;
  // The directory says 16 x 16 although this entry's bitmap is 32 x 32. That makes the entry lose
  // when a decoder picks by directory size.
  s.push_back(16), s.push_back(16), s.push_back(0), s.push_back(0);
  put16(s, 1), put16(s, 8), put32(s, (uint32_t)small.size()), put32(s, off);
  s.push_back(S), s.push_back(S), s.push_back(0), s.push_back(0);
  // The large entry's data follows the small one's directly, so its offset must move by exactly
  // small.size(), matching the order of the concatenation below.
  put16(s, 1), put16(s, 32), put32(s, (uint32_t)big.size()), put32(s, off + (uint32_t)small.size());
  return s + small + big;
}

// GIF frames over a 4 x 4 canvas; palette 0 transparent, 1 red, 2 green, 3 blue.
struct gif_frame {
  // colour is an index into the palette above, disposal is the GIF disposal code and delay_cs
  // counts hundredths of a second, so 7 stands for 70 ms.
  int x, y, w, h, colour, disposal, delay_cs;
};

int gif_write(GifFileType *gif, const GifByteType *data, int n) {
  static_cast<std::string *>(gif->UserData)->append((const char *)data, (size_t)n);
  // giflib compares the returned count with the number of bytes it asked to write, so anything but
  // n would count as a write error.
  return n;
}

std::string make_gif(const std::vector<gif_frame> &frames, int side = 4) {
  std::string out;
  int err = 0;
  GifFileType *gif = EGifOpen(&out, gif_write, &err);
  // The size passed to GifMakeMapObject must be a power of two, so a fifth colour would mean a
  // palette of eight.
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject *map = GifMakeMapObject(4, colours);
  // The version must be chosen before the screen descriptor, since the signature is written
  // together with it. Graphics control extensions belong to GIF89a.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, side, side, 2, 0, map);
  for (const gif_frame &f : frames) {
    // The last field makes index 0 the transparent colour in every frame, so a frame of colour 0
    // draws nothing.
    GraphicsControlBlock gcb = {f.disposal, false, f.delay_cs, 0};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows it, so it has to come before that
    // frame's descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, f.x, f.y, f.w, f.h, false, NULL);
    std::vector<GifPixelType> line((size_t)f.w, (GifPixelType)f.colour);
    for (int r = 0; r < f.h; r++) EGifPutLine(gif, line.data(), f.w);
  }
  // Closing writes the trailer through gif_write, so out is complete only after this call. The
  // encoder made its own copy of the palette, hence the separate release of map.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

uint32_t premul(rgba c) {
  uint32_t a = (uint32_t)c.a;
  // Adding 127 rounds to nearest: 255 at alpha 128 gives (32640 + 127) / 255 = 128, so
  // half-transparent white becomes 0x80808080. Fully opaque colours pass through unchanged.
  auto m = [a](int v) { return (uint32_t)((v * (int)a + 127) / 255); };
  return (a << 24) | (m(c.r) << 16) | (m(c.g) << 8) | m(c.b);
}

std::vector<uint32_t> download(kx_texture *t) {
  std::vector<uint32_t> px((size_t)kx_texture_get_width(t) * kx_texture_get_height(t));
  // The buffer has no gap between rows, so callers index it as y * width + x. The check does not
  // stop the function, because the fatal googletest assertions cannot be used where a value is
  // returned.
  EXPECT_EQ(kx_texture_download(t, (unsigned char *)px.data(), (size_t)kx_texture_get_width(t) * 4), 1);
  return px;
}

void expect_near(uint32_t got, uint32_t want, int tol, const std::string &what) {
  // Each channel is compared on its own. 0xff0100ff against 0xff0000ff is 1 off in red and passes
  // a tolerance of 1, although the whole words differ by 65536.
  for (int sh = 0; sh < 32; sh += 8) {
    int g = (int)((got >> sh) & 255), w = (int)((want >> sh) & 255);
    EXPECT_LE(abs(g - w), tol) << what << ": got " << std::hex << got << " want " << want;
  }
}

struct sample_file {
  // The name is more than a label: DamagedFilesFailCleanly picks its truncation rules by the
  // prefixes "png" and "ico", so renaming an entry can change what is expected of it.
  const char *name;
  std::string bytes;
  int alpha;      // the fourth quadrant is half-transparent white
  int tolerance;  // lossy formats differ a little
};

std::vector<sample_file> all_files() {
  std::vector<sample_file> v = {
      {"png", make_png(0), 1, 1},
      {"png interlaced", make_png(1), 1, 1},
      {"jpeg", make_jpeg(0), 0, 12},
      {"jpeg progressive", make_jpeg(1), 0, 12},
      {"jpeg cmyk", make_jpeg(2), 0, 12},
      {"webp lossy", make_webp(0), 1, 16},
      {"webp lossless", make_webp(1), 1, 1},
  };
  return v;
}

TEST(ImageDecode, EveryFormatDecodesToItsPixels) {
  for (const sample_file &f : all_files()) {
    int32_t w = 0, h = 0;
    kx_texture *t = kx_image_decode_bytes(f.bytes.data(), f.bytes.size(), &w, &h);
    ASSERT_NE(t, nullptr) << f.name;
    EXPECT_EQ(w, S) << f.name;
    EXPECT_EQ(h, S) << f.name;
    std::vector<uint32_t> px = download(t);
    // One sample falls in each quadrant, at least four pixels from every edge. Colours that lossy
    // coding blends across the borders at 16 stay out of the comparison.
    for (int y : {4, 27})
      for (int x : {4, 27})
        expect_near(px[(size_t)y * S + x], premul(pattern(x, y, f.alpha)), f.tolerance,
                    std::string(f.name) + " at " + std::to_string(x) + "," + std::to_string(y));
    kx_texture_unref(t);
  }
}

// The pattern as a PNG of another layout: RGB or RGBA, 8 or 16 bits, with
// or without interlacing and a gamma chunk of 1/2.2.
std::string make_png_as(int alpha, int depth, int interlace, int gamma) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_append, NULL);
  png_set_IHDR(png, info, S, S, depth, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // libpng takes gamma multiplied by 100000, so 45455 is 1/2.2. It must be set before
  // png_write_info, which writes the chunk.
  if (gamma) png_set_gAMA_fixed(png, info, 45455);
  png_write_info(png, info);
  int channels = alpha ? 4 : 3, bytes = depth / 8;
  std::vector<unsigned char> px;
  for (int y = 0; y < S; y++)
    for (int x = 0; x < S; x++) {
      rgba c = pattern(x, y, alpha);
      int v[4] = {c.r, c.g, c.b, c.a};
      // Writing the same byte twice makes the 16-bit value independent of byte order: 128 becomes
      // 0x8080 = 32896, which scales back to 128 in 8 bits.
      for (int i = 0; i < channels; i++)
        for (int b = 0; b < bytes; b++) px.push_back((unsigned char)v[i]);  // 16 bits: v * 257
    }
  std::vector<png_bytep> rows;
  for (int y = 0; y < S; y++) rows.push_back(px.data() + (size_t)y * S * channels * bytes);
  png_write_image(png, rows.data());
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The gamma case expects the same colours as the plain one, so a decoder that shifted colours for
// this chunk would fail here.
TEST(ImageDecode, PngLayoutsGiveTheSamePixels) {
  struct {
    const char *name;
    int alpha, depth, interlace, gamma;
  } cases[] = {
      {"rgb", 0, 8, 0, 0},          {"rgba", 1, 8, 0, 0},       {"rgb interlaced", 0, 8, 1, 0},
      {"rgba 16-bit", 1, 16, 0, 0}, {"rgb 16-bit", 0, 16, 0, 0}, {"rgba with gamma", 1, 8, 0, 1},
  };
  for (const auto &c : cases) {
    std::string png = make_png_as(c.alpha, c.depth, c.interlace, c.gamma);
    int32_t w = 0, h = 0;
    kx_texture *t = kx_image_decode_bytes(png.data(), png.size(), &w, &h);
    ASSERT_NE(t, nullptr) << c.name;
    ASSERT_EQ(w, S);
    ASSERT_EQ(h, S);
    std::vector<uint32_t> px = download(t);
    // The steps of 5 and 3 land on both sides of the quadrant borders, at 15 and 20 down and 15
    // and 18 across, and on pixels from different interlace passes.
    for (int y = 0; y < S; y += 5)
      for (int x = 0; x < S; x += 3)
        expect_near(px[(size_t)y * S + x], premul(pattern(x, y, c.alpha)), 1,
                    std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y));
    kx_texture_unref(t);
    // Cut inside its pixel data, every layout fails.
    std::string cut = png.substr(0, png.size() * 2 / 3);
    EXPECT_EQ(kx_image_decode_bytes(cut.data(), cut.size(), NULL, NULL), nullptr) << c.name;
  }
}

TEST(ImageDecode, BitmapsOfEveryDepth) {
  struct {
    int bpp, top_down;
  } cases[] = {{1, 0}, {4, 0}, {8, 0}, {24, 0}, {32, 0}, {24, 1}, {8, 1}};
  for (const auto &c : cases) {
    std::string bmp = make_bmp(c.bpp, c.top_down);
    std::string what = "bmp " + std::to_string(c.bpp) + (c.top_down ? " top-down" : "");
    EXPECT_EQ(kx_image_detect_format(bmp.data(), bmp.size()), KX_IMAGE_FORMAT_BMP);
    int32_t w = 0, h = 0;
    kx_texture *t = kx_image_decode_bytes(bmp.data(), bmp.size(), &w, &h);
    ASSERT_NE(t, nullptr) << what;
    EXPECT_EQ(w, S);
    EXPECT_EQ(h, S);
    std::vector<uint32_t> px = download(t);
    // The outer rows and columns are sampled too, where a row length or bit position that is off
    // by one would show first.
    for (int y : {0, 4, 27, 31})
      for (int x : {0, 4, 27, 31})
        expect_near(px[(size_t)y * S + x], premul(bmp_expected(c.bpp, x, y)), 1,
                    what + " at " + std::to_string(x) + "," + std::to_string(y));
    kx_texture_unref(t);
  }
}

// A 24-bit bitmap of odd width: each row is padded to four bytes, with
// junk in the padding that must not show up as pixels.
rgba odd_bmp_colour(int x, int y) { return {40 + 50 * x, 30 + 90 * y, 250 - 40 * x - 20 * y, 255}; }

std::string make_odd_bmp24(int w, int h) {
  // The three tested widths need different padding: width 1 has 3 bytes in a row of 4, width 3 has
  // 9 in 12 and width 5 has 15 in 16.
  int row_bytes = (w * 24 + 31) / 32 * 4;
  std::string s = "BM";
  put32(s, (uint32_t)(14 + 40 + row_bytes * h));
  put32(s, 0);
  put32(s, 14 + 40);
  put32(s, 40), put32(s, (uint32_t)w), put32(s, (uint32_t)h);
  put16(s, 1), put16(s, 24);
  put32(s, 0), put32(s, (uint32_t)(row_bytes * h));
  put32(s, 2835), put32(s, 2835), put32(s, 0), put32(s, 0);
  for (int r = 0; r < h; r++) {
    int y = h - 1 - r;  // bottom-up
    std::string row((size_t)row_bytes, '\xee');
    for (int x = 0; x < w; x++) {
      // For x up to 4 and y up to 2 the channels stay between 30 and 250, so they survive the cast
      // to a byte. At x = 5 red would be 290 and wrap.
      rgba c = odd_bmp_colour(x, y);
      row[x * 3] = (char)c.b, row[x * 3 + 1] = (char)c.g, row[x * 3 + 2] = (char)c.r;
    }
    s += row;
  }
  return s;
}

TEST(ImageDecode, OddWidthBitmapRowsSkipTheirPadding) {
  for (int w : {1, 3, 5}) {
    const int h = 3;
    std::string bmp = make_odd_bmp24(w, h);
    int32_t gw = 0, gh = 0;
    kx_texture *t = kx_image_decode_bytes(bmp.data(), bmp.size(), &gw, &gh);
    ASSERT_NE(t, nullptr) << "width " << w;
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    std::vector<uint32_t> px = download(t);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        expect_near(px[(size_t)y * w + x], premul(odd_bmp_colour(x, y)), 1,
                    "width " + std::to_string(w) + " at " + std::to_string(x) + "," +
                        std::to_string(y));
    kx_texture_unref(t);
  }
}

TEST(ImageDecode, IconsTakeTheLargestEntryAndItsMask) {
  std::string ico = make_ico(0);
  int32_t w = 0, h = 0;
  kx_texture *t = kx_image_decode_bytes(ico.data(), ico.size(), &w, &h);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(w, S);
  EXPECT_EQ(h, S);
  std::vector<uint32_t> px = download(t);
  // The index is row 2, column 1, the one pixel whose mask bit make_ico sets. Its right neighbour
  // on the next line shows that the mask is not shifted or applied to a whole byte.
  EXPECT_EQ(px[2 * S + 1], 0u) << "the mask bit clears an opaque pixel";
  EXPECT_EQ(px[2 * S + 2], premul(pattern(2, 2, 1)));
  EXPECT_EQ(px[27 * S + 27], premul(pattern(27, 27, 1)));
  kx_texture_unref(t);

  std::string png_ico = make_ico(1);
  t = kx_image_decode_ico(png_ico.data(), png_ico.size(), &w, &h);
  ASSERT_NE(t, nullptr);
  px = download(t);
  EXPECT_EQ(px[2 * S + 1], premul(pattern(1, 2, 1))) << "a PNG entry has no mask";
  kx_texture_unref(t);

  // Entries whose data size is 0 leave nothing to decode.
  std::string empty = ico;
  // A directory entry holds its data size at byte 8. The entries start at 6 and 22, so the two
  // size fields are at 14 and 30.
  memset(&empty[6 + 8], 0, 4);
  memset(&empty[6 + 16 + 8], 0, 4);
  EXPECT_EQ(kx_image_decode_bytes(empty.data(), empty.size(), &w, &h), nullptr);
}

// Opaque colours in the 0xAARRGGBB form that download returns. GIF colours are stored exactly, so
// the tests compare them without a tolerance.
const uint32_t RED = 0xffff0000u, GREEN = 0xff00ff00u, BLUE = 0xff0000ffu;

TEST(ImageDecode, GifFramesFollowTheirDisposal) {
  // In most cases the second frame covers only the top left 2 x 2 pixels, so sampling (3, 3) in it
  // shows what the first frame's disposal left behind. An expected 0 is a fully transparent pixel.
  // With "previous" on the first frame there is only the empty canvas to go back to.
  struct {
    const char *name;
    std::vector<gif_frame> frames;
    int frame;          // which frame to sample
    int x, y;
    uint32_t expected;
  } cases[] = {
      {"none keeps", {{0, 0, 4, 4, 1, DISPOSE_DO_NOT, 0}, {0, 0, 2, 2, 2, 0, 0}}, 1, 3, 3, RED},
      {"unspecified keeps", {{0, 0, 4, 4, 1, DISPOSAL_UNSPECIFIED, 0}, {0, 0, 2, 2, 2, 0, 0}}, 1, 3, 3, RED},
      {"background clears", {{0, 0, 4, 4, 1, DISPOSE_BACKGROUND, 0}, {0, 0, 2, 2, 2, 0, 0}}, 1, 3, 3, 0},
      {"new frame drawn", {{0, 0, 4, 4, 1, DISPOSE_BACKGROUND, 0}, {0, 0, 2, 2, 2, 0, 0}}, 1, 1, 1, GREEN},
      {"previous before the first", {{0, 0, 4, 4, 1, DISPOSE_PREVIOUS, 0}, {0, 0, 2, 2, 2, 0, 0}}, 1, 3, 3, 0},
      {"previous restores",
       {{0, 0, 4, 4, 1, DISPOSE_DO_NOT, 0}, {0, 0, 2, 2, 2, DISPOSE_PREVIOUS, 0}, {3, 3, 1, 1, 3, 0, 0}},
       2, 0, 0, RED},
      {"third frame drawn",
       {{0, 0, 4, 4, 1, DISPOSE_DO_NOT, 0}, {0, 0, 2, 2, 2, DISPOSE_PREVIOUS, 0}, {3, 3, 1, 1, 3, 0, 0}},
       2, 3, 3, BLUE},
      {"transparent pixels leave the canvas", {{0, 0, 4, 4, 1, DISPOSE_DO_NOT, 0}, {0, 0, 4, 4, 0, 0, 0}}, 1, 2, 2, RED},
  };
  for (const auto &c : cases) {
    std::string gif = make_gif(c.frames);
    int32_t w = 0, h = 0;
    GArray *frames = kx_image_decode_anim(gif.data(), gif.size(), &w, &h);
    ASSERT_NE(frames, nullptr) << c.name;
    ASSERT_EQ(frames->len, c.frames.size()) << c.name;
    EXPECT_EQ(w, 4);
    kx_image_anim_frame *f = &g_array_index(frames, kx_image_anim_frame, c.frame);
    // The texture belongs to the frame array. The pixels are copied out here, before the array is
    // freed.
    std::vector<uint32_t> px = download(f->texture);
    // Each frame comes out as the whole 4 x 4 canvas, not just the rectangle it draws, so (3, 3)
    // is index 15 even for a 2 x 2 frame.
    EXPECT_EQ(px[(size_t)c.y * 4 + c.x], c.expected) << c.name;
    kx_image_anim_frames_free(frames);
  }
}

TEST(ImageDecode, GifDurationsAndStills) {
  std::string gif = make_gif({{0, 0, 4, 4, 1, 0, 0}, {0, 0, 4, 4, 2, 0, 7}});
  GArray *frames = kx_image_decode_anim(gif.data(), gif.size(), NULL, NULL);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(g_array_index(frames, kx_image_anim_frame, 0).duration_ms, 100) << "a delay of 0";
  EXPECT_EQ(g_array_index(frames, kx_image_anim_frame, 1).duration_ms, 70);
  kx_image_anim_frames_free(frames);
  // The still picture of an animation is its first frame.
  kx_texture *t = kx_image_decode_bytes(gif.data(), gif.size(), NULL, NULL);
  ASSERT_NE(t, nullptr);
  // Index 5 is (1, 1). The second frame paints it green, so red proves that the first frame was
  // taken.
  EXPECT_EQ(download(t)[5], RED);
  kx_texture_unref(t);
  EXPECT_EQ(kx_image_decode_anim("GIF89a", 6, NULL, NULL), nullptr);
  std::string png = make_png(0);
  EXPECT_EQ(kx_image_decode_anim(png.data(), png.size(), NULL, NULL), nullptr);
}

TEST(ImageDecode, LongAnimationsKeepTheirFirst1024Frames) {
  // The frame count passes the limit by 76. The surplus is dropped and the animation still
  // decodes, instead of being refused as a whole.
  std::vector<gif_frame> many(1100, gif_frame{0, 0, 1, 1, 3, 0, 2});
  std::string gif = make_gif(many);
  GArray *frames = kx_image_decode_anim(gif.data(), gif.size(), NULL, NULL);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(frames->len, 1024u);
  kx_image_anim_frames_free(frames);
}

uint32_t crc32_of(const unsigned char *p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch. This is the bit-reflected CRC-32 that PNG chunks use.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return c ^ 0xffffffffu;
}

TEST(ImageDecode, OversizedPicturesAreRefused) {
  // A PNG claiming 20000 x 20000 with a valid header checksum.
  std::string png = make_png(0);
  auto set_be32 = [](std::string &s, size_t at, uint32_t v) {
    s[at] = (char)(v >> 24), s[at + 1] = (char)(v >> 16), s[at + 2] = (char)(v >> 8), s[at + 3] = (char)v;
  };
  // After the 8-byte signature, 4 length bytes and 4 type bytes, the width is at 16 and the height
  // at 20.
  set_be32(png, 16, 20000);
  set_be32(png, 20, 20000);
  // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored at
  // 29. It must be computed after both sizes are changed, or the file would be refused for a bad
  // checksum and not for its size.
  set_be32(png, 29, crc32_of((const unsigned char *)png.data() + 12, 17));
  // 9000 x 9000 stays within a side but not within the pixel count.
  std::string png2 = make_png(0);
  // 9000 is below the side limit of 16384 that DamagedFilesFailCleanly checks, but the product is
  // 81 million pixels.
  set_be32(png2, 16, 9000);
  set_be32(png2, 20, 9000);
  set_be32(png2, 29, crc32_of((const unsigned char *)png2.data() + 12, 17));
  std::string gif = make_gif({{0, 0, 4, 4, 1, 0, 0}});
  // Bytes 6 and 7 hold the canvas width in little-endian order. The frame itself stays 4 x 4, so
  // the refusal has to come from the canvas size.
  gif[6] = (char)0x20, gif[7] = (char)0x4e;  // 20000 wide
  std::string bmp = make_bmp(24, 0);
  // The width field follows the DIB header's own size field, 4 bytes in. Its upper two bytes are
  // already 0, so two bytes are enough to store 20000.
  bmp[14 + 4] = (char)0x20, bmp[14 + 5] = (char)0x4e;
  std::string ico = make_ico(0);
  std::string files[] = {png, png2, gif, bmp};
  for (const std::string &f : files)
    EXPECT_EQ(kx_image_decode_bytes(f.data(), f.size(), NULL, NULL), nullptr);
  EXPECT_EQ(kx_image_decode_anim(gif.data(), gif.size(), NULL, NULL), nullptr);
  // One row of 20000 pixels needs exactly these 80000 bytes, so the data is long enough and the
  // width alone is the reason for refusal. The test still holds its own reference afterwards and
  // drops it.
  GBytes *row = g_bytes_new_take(g_malloc0(80000), 80000);
  EXPECT_EQ(kx_texture_new(20000, 1, 0, row, 80000), nullptr);
  g_bytes_unref(row);
}

// Truncations inside the pixel data fail; byte flips either fail or give a picture within
// the limits, never a crash or an out-of-bounds access.
TEST(ImageDecode, DamagedFilesFailCleanly) {
  std::vector<sample_file> files = all_files();
  for (int bpp : {1, 4, 8, 24, 32}) files.push_back({"bmp", make_bmp(bpp, 0), 0, 0});
  files.push_back({"ico", make_ico(0), 0, 0});
  files.push_back({"ico png", make_ico(1), 0, 0});
  files.push_back({"gif", make_gif({{0, 0, 4, 4, 1, 2, 0}, {1, 1, 2, 2, 2, 3, 0}, {0, 0, 1, 1, 3, 0, 0}}), 0, 0});
  // A fixed seed makes a failure repeatable. The files share one generator, so adding or
  // reordering entries changes the damage done to those after them.
  std::mt19937 rng(20261214);
  for (const sample_file &f : files) {
    for (int k = 0; k < 16; k++) {
      // The cuts run from 0 bytes to fifteen sixteenths, so the whole file is not among them.
      size_t n = f.bytes.size() * (size_t)k / 16;
      std::vector<char> cut(f.bytes.begin(), f.bytes.begin() + (long)n);
      cut.push_back(0);  // a byte past the end that must not be read
      // A PNG cut inside its end chunk still has all its pixels, and an icon
      // cut inside its large entry still has the small one whole.
      int trailer = strncmp(f.name, "png", 3) == 0 ? 12 : 0;
      kx_texture *t = kx_image_decode_bytes(cut.data(), n, NULL, NULL);
      if (strncmp(f.name, "ico", 3) != 0 && n + trailer < f.bytes.size()) {
        // libjpeg by itself only warns when its data ends early and fills in the rest, so for JPEG
        // this holds only if the decoder turns that warning into a failure.
        EXPECT_EQ(t, nullptr) << f.name << " cut to " << n;
      }
      // Reading the pixels back makes a picture that was accepted prove its buffer is as large as
      // its size says.
      if (t) download(t);
      kx_texture_unref(t);
      GArray *frames = kx_image_decode_anim(cut.data(), n, NULL, NULL);
      if (frames) {
        // The GIF above has three frames, and cutting it cannot add any.
        EXPECT_LE(frames->len, 3u);
      }
      kx_image_anim_frames_free(frames);
    }
    for (int k = 0; k < 300; k++) {
      std::string bad = f.bytes;
      int flips = 1 + (int)(rng() % 4);
      // The XOR value lies between 1 and 255, so each flip changes its byte. Two flips may still
      // hit the same byte and cancel out.
      for (int i = 0; i < flips; i++) bad[rng() % bad.size()] ^= (char)(1 + rng() % 255);
      int32_t w = 0, h = 0;
      kx_texture *t = kx_image_decode_bytes(bad.data(), bad.size(), &w, &h);
      if (t) {
        EXPECT_GE(w, 1);
        EXPECT_LE(w, 16384);
        EXPECT_GE(h, 1);
        EXPECT_LE(h, 16384);
        download(t);
      }
      kx_texture_unref(t);
      // The result is not checked, only released: the point is that the animation decoder gets
      // through the same damaged bytes. It may be NULL, which the free call has to accept.
      GArray *frames = kx_image_decode_anim(bad.data(), bad.size(), NULL, NULL);
      kx_image_anim_frames_free(frames);
    }
  }
}

// A type ends at a semicolon or a space and its case does not matter. Bitmap and icon types give 0
// here although the byte decoder reads both formats, so the two answers must not be taken for one
// another.
TEST(ImageDecode, MediaTypesAndAccept) {
  struct {
    const char *type;
    int expected;
  } cases[] = {
      {"image/webp", 1}, {"IMAGE/GIF", 1}, {"image/svg+xml;charset=utf-8", 1}, {"image/png foo", 1},
      {"image/bmp", 0},  {"image/tiff", 0}, {"image/x-icon", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(kx_image_pixbuf_supports_mime(c.type), c.expected) << c.type;
  const char *accept = kx_image_accept_header_fragment();
  ASSERT_NE(accept, nullptr);
  // Both calls return the same pointer, so the string is shared and a caller must not free or
  // change it.
  EXPECT_EQ(accept, kx_image_accept_header_fragment()) << "built once";
  EXPECT_TRUE(g_str_has_prefix(accept, "image/png,image/jpeg,image/x-icon,image/vnd.microsoft.icon"));
  EXPECT_NE(strstr(accept, "image/svg+xml"), nullptr);
  EXPECT_NE(strstr(accept, "image/webp"), nullptr);
}

}  // namespace
