// Test helper for the box layers and text runs: a page laid out with
// laid_out_page (optionally with an image cache, so that background images
// resolve), painted onto an opaque white ARGB32 surface by a small pre-order
// walk that calls paint_box_layers for every non-inline box with a positive
// border box and paint_inline_run for every run with text, clipping a box
// and its subtree to apply_box_content_clip when it has a clip-path.
//
// The walk stands in for the painter's own walk only where that is not
// linked: paint_walk below is a weak definition (text runs call paint_walk
// for their atomic inline boxes), so the painter's walk wins when the
// library provides one.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>

#include "painted_page.h"
#include "render/paint_internal.h"

inline void layers_walk(cairo_t *cr, paint_pass *pp, kx_box *box) {
  if (!box) return;
  int clip = 0;
  const char *shape = box->style ? kx_style_keyword(box->style, KX_PROP_CLIP_PATH) : nullptr;
  if (shape && strcmp(shape, "none") != 0 &&
      (box->kind == KX_BOX_BLOCK || box->kind == KX_BOX_TABLE || box->kind == KX_BOX_CAPTION ||
       box->kind == KX_BOX_CELL)) {
    cairo_save(cr);
    clip = 1;
    if (!apply_box_content_clip(cr, box)) {
      cairo_restore(cr);
      clip = 0;
    }
  }
  if (box->kind != KX_BOX_INLINE) {
    double w = box->w + box->padding[1] + box->padding[3] + box->border[1] + box->border[3];
    double h = box->h + box->padding[0] + box->padding[2] + box->border[0] + box->border[2];
    if (w > 0 && h > 0) paint_box_layers(cr, pp, box);
  } else if (box->text && box->text[0]) {
    paint_inline_run(cr, pp, box);
  }
  for (kx_box *c = box->first_child; c; c = c->next_sibling) layers_walk(cr, pp, c);
  if (clip) cairo_restore(cr);
}

__attribute__((weak)) void paint_walk(cairo_t *cr, paint_pass *pp, kx_box *box) {
  layers_walk(cr, pp, box);
}

// A page painted by layers_walk. Pixels as painted_page reads them.
struct layered_page {
  laid_out_page page;
  cairo_surface_t *surface = nullptr;
  int width, height;
  cairo_status_t status = CAIRO_STATUS_SUCCESS;

  // Lays out `html` at width x height (with `images` when given) and paints
  // it with `search`.
  explicit layered_page(const std::string &html, int width = 200, int height = 150,
                        kx_image_cache *images = nullptr, const char *search = nullptr)
      : page(html, width, height), width(width), height(height) {
    if (images) {
      // Lay out again with the cache, so that the boxes find their images.
      kx_box_free(page.root);
      page.root = nullptr;
      if (page.styles) g_hash_table_destroy(page.styles);
      page.input.images = images;
      page.styles = kx_render_relayout(&page.input, &page.root);
    }
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    repaint(search);
  }
  ~layered_page() { cairo_surface_destroy(surface); }
  layered_page(const layered_page &) = delete;
  layered_page &operator=(const layered_page &) = delete;

  // The paint inputs repaint uses (its `search` replaces inputs.search).
  kx_paint_inputs inputs = {};

  // Paints the page again over white (after a change of the inputs).
  void repaint(const char *search = nullptr) {
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    inputs.search = search;
    paint_pass pp = {};
    pp.in = inputs;
    layers_walk(cr, &pp, page.root);
    status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }

  px_rgba at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1, -1};
    const unsigned char *data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint32_t p = *(const uint32_t *)(data + (size_t)y * stride + (size_t)x * 4);
    return {(int)((p >> 16) & 255), (int)((p >> 8) & 255), (int)(p & 255), (int)(p >> 24)};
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


// Success when the pixel at (x, y) is within `tolerance` of `want`.
inline ::testing::AssertionResult lp_is(const layered_page &page, int x, int y, px_rgba want,
                                        int tolerance = 8) {
  px_rgba got = page.at(x, y);
  if (px_near(got, want, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << "," << y << ") is " << px_text(got) << ", expected " << px_text(want);
}

// One sampled pixel of a case.
struct px_probe {
  int x, y;
  px_rgba want;
};
