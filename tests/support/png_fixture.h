// One-colour PNG pictures for tests that serve or embed an image: made with
// cairo in memory, so a test needs no picture files.
#pragma once

#include <cairo.h>

#include <string>

// The PNG bytes of a w x h picture painted all in one opaque colour.
inline std::string kx_test_solid_png(int w, int h, double r, double g, double b,
                                     cairo_format_t format = CAIRO_FORMAT_ARGB32) {
  cairo_surface_t *s = cairo_image_surface_create(format, w, h);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      s,
      [](void *closure, const unsigned char *data, unsigned int length) {
        static_cast<std::string *>(closure)->append((const char *)data, length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(s);
  return bytes;
}
