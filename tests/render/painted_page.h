// Test helper: a page laid out at a fixed viewport (tests/layout's
// laid_out_page) and painted with kx_paint into an ARGB32 image surface of
// the viewport size. Pixels are sampled with a tolerance for antialiasing;
// whole images are never compared.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <string>

#include "../layout/laid_out_page.h"
#include "render/kx_render.h"

// An RGBA colour of 0..255 channels (unpremultiplied).
struct px_rgba {
  int r, g, b, a;
};

inline bool px_near(px_rgba got, px_rgba want, int tolerance = 8) {
  return abs(got.r - want.r) <= tolerance && abs(got.g - want.g) <= tolerance &&
         abs(got.b - want.b) <= tolerance && abs(got.a - want.a) <= tolerance;
}

inline std::string px_text(px_rgba c) {
  char buf[48];
  snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
  return buf;
}

// The bounding box of pixels near a colour; empty (w == 0) when none.
struct px_bounds {
  int x = 0, y = 0, w = 0, h = 0;
};

inline bool same_bounds(px_bounds got, px_bounds want) {
  return got.x == want.x && got.y == want.y && got.w == want.w && got.h == want.h;
}

inline std::string bounds_text(px_bounds b) {
  char buf[64];
  snprintf(buf, sizeof buf, "[%d,%d %dx%d]", b.x, b.y, b.w, b.h);
  return buf;
}

struct painted_page {
  laid_out_page page;
  cairo_surface_t *surface = nullptr;
  int width, height;

  // The paint inputs repaint uses (its `search` replaces inputs.search).
  kx_paint_inputs inputs = {};

  // Lays out `html` at width x height and paints it with `search`.
  explicit painted_page(const char *html, int width = 400, int height = 300,
                        const char *search = nullptr)
      : page(html, width, height), width(width), height(height) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    repaint(search);
  }
  // Clears the image and paints the page again (after a test changed its
  // boxes, for example their scroll offsets), with `prepare` (when given)
  // run on the fresh context first.
  template <typename Prepare>
  void repaint_with(const char *search, Prepare prepare) {
    cairo_t *cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    prepare(cr);
    inputs.search = search;
    kx_paint(cr, page.root, &inputs);
    status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  void repaint(const char *search = nullptr) {
    repaint_with(search, [](cairo_t *) {});
  }
  explicit painted_page(const std::string &html, int width = 400, int height = 300,
                        const char *search = nullptr)
      : painted_page(html.c_str(), width, height, search) {}
  ~painted_page() { cairo_surface_destroy(surface); }
  painted_page(const painted_page &) = delete;
  painted_page &operator=(const painted_page &) = delete;

  // The cairo status of the context after painting (CAIRO_STATUS_SUCCESS
  // unless painting left the context in an error state).
  cairo_status_t status = CAIRO_STATUS_SUCCESS;

  px_rgba at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1, -1};
    const unsigned char *data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint32_t p = *(const uint32_t *)(data + (size_t)y * stride + (size_t)x * 4);
    int a = (int)(p >> 24), r = (int)((p >> 16) & 255), g = (int)((p >> 8) & 255),
        b = (int)(p & 255);
    if (a > 0 && a < 255) {  // unpremultiply
      r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
    }
    return {r, g, b, a};
  }

  px_bounds bounds_of(px_rgba colour, int tolerance = 8) const {
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        if (px_near(at(x, y), colour, tolerance)) {
          if (x < x0) x0 = x;
          if (y < y0) y0 = y;
          if (x > x1) x1 = x;
          if (y > y1) y1 = y;
        }
    px_bounds b;
    if (x1 >= 0) b = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return b;
  }
};

// Success when the pixel at (x, y) is within `tolerance` of `want`:
// EXPECT_TRUE(px_is(page, 10, 20, {255, 0, 0, 255})) << "case";
inline ::testing::AssertionResult px_is(const painted_page &page, int x, int y, px_rgba want,
                                        int tolerance = 8) {
  px_rgba got = page.at(x, y);
  if (px_near(got, want, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << px_text(got)
                                       << ", expected " << px_text(want);
}
