// Canvas contents through the painter's own road: the painter asks the page's
// script context for a canvas element's pixels (kx_js_canvas_surface) and
// draws them into the canvas box. This binary is linked with the lookup
// wrapped (see CMakeLists.txt), so the test hands the painter a surface of
// its choosing for one canvas element and passes every other question on.
// A surface that is missing or unusable must leave the box empty, never
// crash.
#include <gtest/gtest.h>

#include <string>

#include "painted_page.h"
#include "script/kx_script.h"

namespace {

const px_rgba kRed = {255, 0, 0, 255};
const px_rgba kCanvas = {254, 254, 254, 255};

// What the wrapped lookup answers for `g_fake_node`.
kx_node *g_fake_node = nullptr;
cairo_surface_t *g_fake_surface = nullptr;
int g_asked = 0;

}  // namespace

// The linker's names for the wrapped lookup: kx_js_canvas_surface(kx_js *,
// kx_node *) is a C++ function, so its symbol is the mangled name.
extern "C" struct _cairo_surface *__real__Z20kx_js_canvas_surfaceP5kx_jsP7kx_node(kx_js *context,
                                                                                kx_node *canvas);

extern "C" struct _cairo_surface *__wrap__Z20kx_js_canvas_surfaceP5kx_jsP7kx_node(kx_js *context,
                                                                                kx_node *canvas) {
  if (canvas && canvas == g_fake_node) {
    g_asked++;
    return g_fake_surface;
  }
  return __real__Z20kx_js_canvas_surfaceP5kx_jsP7kx_node(context, canvas);
}

namespace {

cairo_surface_t *red_image(int w, int h) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

// A recording surface: not an image, so the painter cannot read its pixels.
cairo_surface_t *red_recording() {
  cairo_rectangle_t extents = {0, 0, 10, 10};
  cairo_surface_t *s = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

struct ScriptContext {
  kx_js *js = kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~ScriptContext() { kx_js_free(js); }
};

const char kPage[] =
    "<style>body{margin:0}canvas{display:block;margin:10px 0 0 20px}</style>"
    "<canvas id=c width=10 height=10 style='width:40px;height:30px'></canvas>";

TEST(PaintCanvas, SurfaceFromTheScriptContextFillsTheCanvasBox) {
  ScriptContext script;
  ASSERT_NE(script.js, nullptr);
  struct {
    const char *what;
    cairo_surface_t *surface;  // owned by the case
    bool painted;
  } cases[] = {
      {"a red image", red_image(10, 10), true},
      {"no surface", nullptr, false},
      {"an image of no pixels", red_image(0, 0), false},
      {"a surface in error", cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, -1), false},
      {"a surface that is not an image", red_recording(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    painted_page p(kPage, 100, 60);
    g_fake_node = p.page.el("c");
    ASSERT_NE(g_fake_node, nullptr);
    g_fake_surface = c.surface;
    g_asked = 0;
    p.inputs.js = script.js;
    p.repaint();
    g_fake_node = nullptr;
    g_fake_surface = nullptr;
    EXPECT_GE(g_asked, 1) << "the painter never asked for the canvas pixels";
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
    if (c.painted) {
      // Scaled from 10 x 10 into the 40 x 30 content box at (20, 10).
      EXPECT_TRUE(px_is(p, 22, 12, kRed));
      EXPECT_TRUE(px_is(p, 40, 25, kRed));
      EXPECT_TRUE(px_is(p, 57, 37, kRed));
    } else {
      EXPECT_TRUE(px_is(p, 40, 25, kCanvas));
    }
    // Scaling blurs the edges by up to half a source pixel (2 px here).
    EXPECT_TRUE(px_is(p, 15, 25, kCanvas)) << "left of the box";
    EXPECT_TRUE(px_is(p, 65, 25, kCanvas)) << "right of the box";
    EXPECT_TRUE(px_is(p, 40, 45, kCanvas)) << "below the box";
    if (c.surface) cairo_surface_destroy(c.surface);
  }
}

// Without a script context the painter asks nothing and draws nothing.
TEST(PaintCanvas, NoScriptContextNoQuestion) {
  cairo_surface_t *red = red_image(10, 10);
  painted_page p(kPage, 100, 60);
  g_fake_node = p.page.el("c");
  g_fake_surface = red;
  g_asked = 0;
  p.repaint();
  g_fake_node = nullptr;
  g_fake_surface = nullptr;
  EXPECT_EQ(g_asked, 0);
  EXPECT_TRUE(px_is(p, 40, 25, kCanvas));
  cairo_surface_destroy(red);
}

}  // namespace
