// The 2D context, DOMMatrix, Path2D, ImageBitmap and OffscreenCanvas in a
// script context of their own: each row evaluates page code and compares
// its answer. Pixels are read back with getImageData.
#include <gtest/gtest.h>

#include <string>

#include "graphics/graphics_internal.h"
#include "tests/graphics/canvas_page.h"
#include "tests/support/sanitizer.h"

namespace {

struct row {
  const char *expr, *expected;
};

// `x` is a fresh 2D context of canvas `c` over a new bitmap (a size change
// at a lookup makes a new one); px(x, y) answers the pixel as "r,g,b,a".
const char k_prelude[] =
    "var c = el('c'); c.setAttribute('width', '21'); c.setAttribute('height', '10');"
    "c.toDataURL(); c.setAttribute('width', '20'); var x = c.getContext('2d');"
    "function px(X, Y) { return Array.from(x.getImageData(X, Y, 1, 1).data).join(); }";

// The depth of the drawing-state stack of the page's context `x`, read
// under its engine-private key.
int32_t saved_states(kx_canvas_page &p) {
  JSContext *ctx = p.page->js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue x = JS_GetPropertyStr(ctx, global, "x");
  JSValue stack = kx_js_key_get(ctx, x, KX_JS_KEY_STATE_STACK);
  int32_t n = 0;
  if (JS_IsArray(stack)) {
    JSValue length = JS_GetPropertyStr(ctx, stack, "length");
    JS_ToInt32(ctx, &n, length);
    JS_FreeValue(ctx, length);
  }
  JS_FreeValue(ctx, stack);
  JS_FreeValue(ctx, x);
  JS_FreeValue(ctx, global);
  return n;
}

void run_rows(kx_canvas_page &p, const row *rows, size_t count) {
  for (size_t i = 0; i < count; i++) {
    p.eval(k_prelude);
    EXPECT_EQ(p.eval(rows[i].expr), rows[i].expected) << rows[i].expr;
  }
}

TEST(CanvasContext, ElementAndStateRecord) {
  kx_canvas_page p;
  const row rows[] = {
      {"typeof c.getContext + typeof c.toDataURL + typeof c.toBlob", "functionfunctionfunction"},
      {"[c.getContext('2D'), c.getContext('bitmaprenderer')].join()", ","},
      {"typeof c.getContext() + typeof c.getContext(5)", "objectobject"},
      {"c.getContext('2d') !== c.getContext('2d')", "true"},
      {"x.canvas === c && x.fillStyle === '#000' && x.font === '10px sans-serif'", "true"},
      {"JSON.stringify(x.getContextAttributes())",
       "{\"alpha\":true,\"colorSpace\":\"srgb\",\"desynchronized\":false,"
       "\"willReadFrequently\":false}"},
      {"x.isContextLost() + ' ' + x.drawFocusIfNeeded()", "false undefined"},
      {"'lineCap' in x", "false"},
      // Separate style properties, one transform.
      {"var y = c.getContext('2d'); y.fillStyle = 'red'; x.translate(5, 0);"
       " y.fillRect(0, 0, 1, 1); x.fillRect(0, 0, 1, 1); px(5, 0) + ' ' + px(0, 0)",
       "0,0,0,255 0,0,0,0"},
      {"x.fillRect(0, 0, 20, 10); c.getContext('2d', {alpha: undefined});"
       " x.getContextAttributes().alpha + ' ' + px(1, 1)",
       "true 0,0,0,255"},
      {"x.fillStyle = 'red'; x.fillRect(0, 0, 20, 10); var o = c.getContext('2d', {alpha: false});"
       " o.getContextAttributes().alpha + ' ' + px(1, 1)",
       "false 0,0,0,255"},
      // A size change clears the bitmap and the transform; styles stay.
      {"x.fillStyle = 'lime'; x.translate(100, 0); c.setAttribute('height', '12');"
       " x.fillRect(0, 0, 1, 1); px(0, 0)",
       "0,255,0,255"},
      {"x.lineWidth = -3; x.fillStyle = 'nonsense'; x.lineWidth + ' ' + x.fillStyle",
       "-3 nonsense"},
      {"x.fillStyle = 'nonsense'; x.fillRect(0, 0, 1, 1); px(0, 0)", "0,0,0,255"},
      // Colour text follows the CSS grammar: mixed commas keep the colour.
      {"x.fillStyle = 'lime'; x.fillRect(0, 0, 1, 1); x.fillStyle = 'rgb(255, 0 0)';"
       " x.fillRect(1, 0, 1, 1); x.fillStyle = 'rgb(255 0 0 / 50%)'; x.fillRect(2, 0, 1, 1);"
       " [px(0, 0), px(1, 0), px(2, 0)].join(' ')",
       "0,255,0,255 0,255,0,255 255,0,0,128"},
      {"c.toDataURL('image/jpeg').slice(0, 22)", "data:image/png;base64,"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// Sizes come from the attributes, bounded before anything is allocated: a
// huge canvas is 8192 pixels wide, never a failed or aborted allocation.
// Objects the engine makes for the page keep their state under private
// keys: enumerating their own members shows no engine member.
TEST(CanvasContext, EngineObjectsShowNoEngineMembers) {
  kx_canvas_page p;
  p.eval(k_prelude);
  EXPECT_EQ(p.eval("x.save(); x.setLineDash([1, 2]); var g = x.createLinearGradient(0, 0, 1, 1);"
                   " g.addColorStop(0, 'red'); var s = new OffscreenCanvas(2, 2);"
                   " var objs = [x, g, x.createRadialGradient(0, 0, 1, 1, 1, 2),"
                   " x.createPattern(c, 'repeat'), new Path2D('M0 0L1 1'), x.createImageData(1, 1),"
                   " new DOMMatrix(), s, s.getContext('2d')];"
                   " objs.map(function (o) { return Object.getOwnPropertyNames(o)"
                   " .filter(function (n) { return n[0] === '_'; })"
                   " .concat(Object.getOwnPropertySymbols(o).map(String)).join('|'); }).join(';')"),
            ";;;;;;;;");
  // What they kept still works.
  EXPECT_EQ(p.eval("x.restore(); x.getLineDash().length + ' ' + (x.getContextAttributes().alpha)"),
            "0 true");
}

TEST(CanvasContext, SizesAreBoundedBeforeAllocation) {
  kx_canvas_page p;
  const struct {
    const char *width, *height;
    int32_t w, h;
  } rows[] = {
      {nullptr, nullptr, 300, 150}, {"0", "-5", 300, 150},  {"abc", "", 300, 150},
      {"12px", "7", 12, 7},         {"100000", "3", 8192, 3}, {"9000", "100000", 8192, 8192},
  };
  kx_node *canvas = p.node("c");
  for (const auto &r : rows) {
    if (r.width)
      kx_element_set_attr(canvas, "width", r.width);
    else
      kx_element_remove_attr(canvas, "width");
    if (r.height)
      kx_element_set_attr(canvas, "height", r.height);
    else
      kx_element_remove_attr(canvas, "height");
    kx_canvas_state *state = kx_canvas_state_for(p.js(), canvas);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->width, r.w) << (r.width ? r.width : "(none)");
    EXPECT_EQ(state->height, r.h) << (r.height ? r.height : "(none)");
    EXPECT_EQ(cairo_surface_status(state->surface), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(kx_js_canvas_surface(p.js(), canvas), state->surface);
  }
  // The painter's lookup never makes a record.
  EXPECT_EQ(kx_js_canvas_surface(p.js(), p.node("d")), nullptr);
  EXPECT_EQ(p.eval("new OffscreenCanvas(100000, 100000).getContext('2d').getImageData(8191, 0, "
                   "2, 1).data.length"),
            "8");
}

TEST(CanvasContext, PathsShapesAndTransforms) {
  kx_canvas_page p;
  const row rows[] = {
      // fillRect leaves the pending path; stroke draws it afterwards.
      {"x.beginPath(); x.moveTo(0, 5); x.lineTo(20, 5); x.fillStyle = 'red';"
       " x.fillRect(0, 0, 2, 2); x.strokeStyle = 'blue'; x.lineWidth = 2; x.stroke();"
       " px(1, 1) + ' ' + px(10, 5) + ' ' + px(10, 8)",
       "255,0,0,255 0,0,255,255 0,0,0,0"},
      {"x.rect(2, 2, 4, 4); x.rect(3, 3, 2, 2); x.fill('evenodd'); px(2, 2) + ' ' + px(3, 3)",
       "0,0,0,255 0,0,0,0"},
      {"x.rect(2, 2, 4, 4); x.rect(3, 3, 2, 2); x.fill(); px(3, 3)", "0,0,0,255"},
      {"x.fillRect(0, 0, 20, 10); x.clearRect(5, 0, 5, 10); px(2, 2) + ' ' + px(7, 2)",
       "0,0,0,255 0,0,0,0"},
      {"x.rect(0, 0, 10, 10); x.clip(); x.fillRect(0, 0, 20, 10); px(5, 5) + ' ' + px(15, 5)",
       "0,0,0,255 0,0,0,0"},
      {"x.scale(2, 2); x.fillRect(0, 0, 2, 2); px(3, 3) + ' ' + px(5, 5)", "0,0,0,255 0,0,0,0"},
      {"x.setTransform(1, 0, 0, 1, 10, 0); x.fillRect(0, 0, 1, 1); x.resetTransform();"
       " x.fillRect(0, 5, 1, 1); px(10, 0) + ' ' + px(0, 5)",
       "0,0,0,255 0,0,0,255"},
      {"x.setTransform({a: 1, b: 0, c: 0, d: 1, e: 3, f: 4}); var t = x.getTransform();"
       " [t.e, t.f, typeof t.multiplySelf].join()",
       "3,4,function"},
      // The point is taken in the current user space.
      {"x.rect(0, 0, 5, 5); x.setTransform(1, 0, 0, 1, 10, 10);"
       " x.isPointInPath(2, 2) + ' ' + x.isPointInPath(-8, -8)",
       "false true"},
      {"x.lineWidth = 4; x.moveTo(0, 5); x.lineTo(20, 5);"
       " x.isPointInStroke(10, 6) + ' ' + x.isPointInStroke(10, 9)",
       "true false"},
      {"x.arc(10, 5, 4, 0, 2 * Math.PI); x.fill(); px(10, 5) + ' ' + px(1, 1)",
       "0,0,0,255 0,0,0,0"},
      {"x.ellipse(10, 5, 8, 2, 0, 0, 2 * Math.PI); x.fill(); px(5, 5) + ' ' + px(10, 1)",
       "0,0,0,255 0,0,0,0"},
      {"x.roundRect(0, 0, 20, 10, [5, 0]); x.fill(); px(0, 0) + ' ' + px(19, 0)",
       "0,0,0,0 0,0,0,255"},
      {"x.moveTo(0, 0); x.arcTo(20, 0, 20, 10, 5); x.lineTo(20, 10); x.lineTo(0, 10); x.fill();"
       " px(19, 0) + ' ' + px(10, 2)",
       "0,0,0,0 0,0,0,255"},
      {"x.moveTo(0, 0); x.quadraticCurveTo(20, 0, 20, 10); x.bezierCurveTo(10, 10, 0, 10, 0, 0);"
       " x.fill(); px(15, 6)",
       "0,0,0,255"},
      {"x.setLineDash([5]); x.getLineDash().join()", "5,5"},
      {"x.setLineDash([1, -2, Infinity]); x.getLineDash().join()", "1,0,0,1,0,0"},
      {"x.setLineDash('ab'); x.getLineDash().length", "0"},
      // A sparse list of a huge length is read up to a bound, quickly.
      {"var a = []; a.length = 1e9; x.setLineDash(a); x.getLineDash().length", "65536"},
      {"x.setLineDash([4, 4]); x.lineWidth = 2; x.moveTo(0, 5); x.lineTo(20, 5); x.stroke();"
       " px(1, 5) + ' ' + px(5, 5)",
       "0,0,0,255 0,0,0,0"},
      {"x.fillStyle = 'red'; x.save(); x.fillStyle = 'blue'; x.translate(10, 0); x.restore();"
       " x.fillRect(0, 0, 1, 1); x.fillStyle + ' ' + px(0, 0)",
       "red 255,0,0,255"},
      {"x.restore(); x.fillRect(0, 0, 1, 1); px(0, 0)", "0,0,0,255"},
      {"x.fillStyle = 'red'; x.save(); x.rect(0, 0, 5, 5); x.clip(); x.fillRect(0, 0, 20, 10);"
       " x.reset(); var after = px(2, 2); x.restore(); after + ' ' + x.fillStyle",
       "0,0,0,0 red"},
      // An ellipse without radius is a point: the Path2D keeps working.
      {"var q = new Path2D(); q.ellipse(5, 5, 0, 0, 0, 0, 6); q.rect(0, 0, 4, 4); x.fill(q);"
       " x.stroke(q); x.clip(q); x.isPointInPath(q, 1, 1) + ' ' + px(1, 1)",
       "true 0,0,0,255"},
      {"typeof x.lineCap + typeof x.lineJoin + typeof x.miterLimit", "undefinedundefinedundefined"},
      {"x.reset(); x.lineCap + x.lineJoin + x.miterLimit", "buttmiter10"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// A call with a number that is not finite does nothing at all, in the 2D
// context and in Path2D: no point, no transform, no pixel. alive() shows the
// canvas still drawing afterwards.
TEST(CanvasContext, NonFiniteArgumentsAreIgnored) {
  kx_canvas_page p;
  const row rows[] = {
      {"x.moveTo(0, 0); x.arcTo(Infinity, 50, 0, 50, 10); x.lineTo(20, 10); x.lineTo(0, 10);"
       " x.fill(); px(2, 8)",
       "0,0,0,255"},
      {"x.arc(10, 5, 4, 0, Infinity); x.arc(10, 5, NaN, 0, 1); x.fill(); px(10, 5)", "0,0,0,0"},
      {"x.moveTo(0, 0); x.lineTo(NaN, 5); x.lineTo(20, 10); x.lineTo(0, 10); x.fill(); px(2, 8)",
       "0,0,0,255"},
      {"x.rect(0, 0, Infinity, 5); x.ellipse(5, 5, 2, 2, 0, 0, NaN);"
       " x.bezierCurveTo(0, 0, 1, 1, 2, -Infinity); x.quadraticCurveTo(Infinity, 0, 1, 1);"
       " x.roundRect(0, 0, 10, 10, [NaN]); x.roundRect(0, 0, 10, 10, {x: 1, y: 1}); x.fill();"
       " px(1, 1)",
       "0,0,0,0"},
      {"x.fillRect(0, 0, NaN, 10); x.strokeRect(Infinity, 0, 5, 5); x.fillRect(0, 0, 10, 10);"
       " x.clearRect(0, 0, Infinity, 10); px(1, 1)",
       "0,0,0,255"},
      {"x.translate(Infinity, 0); x.scale(NaN, 1); x.rotate(Infinity); x.transform(1, 0, 0, 1, 0,"
       " NaN); x.setTransform(1, 0, 0, 1, Infinity, 0); x.setTransform({a: 1, d: 1});"
       " var t = x.getTransform(); x.fillRect(0, 0, 2, 2); [t.a, t.d, t.e].join() + ' ' + px(1, 1)",
       "1,1,0 0,0,0,255"},
      {"x.font = '10px sans-serif'; x.fillText('\\u2588', Infinity, 9);"
       " x.fillText('\\u2588', 0, 9, NaN); x.strokeText('\\u2588', 0, NaN); px(3, 6)",
       "0,0,0,0"},
      {"var o = new OffscreenCanvas(2, 2); o.getContext('2d').fillRect(0, 0, 2, 2);"
       " x.drawImage(o, NaN, 0); x.drawImage(o, 0, 0, Infinity, 5);"
       " x.drawImage(o, 0, 0, 1, 1, 0, 0, 5, -Infinity); px(0, 0)",
       "0,0,0,0"},
      {"x.rect(0, 0, 5, 5); [x.isPointInPath(NaN, 1), x.isPointInPath(1, Infinity),"
       " x.isPointInStroke(NaN, 0), x.isPointInPath(1, 1)].join()",
       "false,false,false,true"},
      {"var q = new Path2D(); q.moveTo(0, 0); q.arcTo(Infinity, 1, 0, 1, 1); q.arc(0, 0, 1, 0,"
       " Infinity); q.ellipse(0, 0, 1, 1, 0, 0, NaN); q.lineTo(20, 10); q.lineTo(0, 10);"
       " var r = new Path2D(); r.addPath(q, {a: NaN}); r.addPath(q, {e: 1}); x.fill(r);"
       " px(3, 8) + ' ' + px(0, 9) + ' ' + x.isPointInPath(q, 2, 8)",
       "0,0,0,255 0,0,0,0 true"},
      // Path data ends at a number that is not finite, keeping what came before.
      {"x.fill(new Path2D('M 0 0 L 20 10 L 0 10 Z L inf 4 L 1e999 0')); px(2, 8)", "0,0,0,255"},
      // Huge finite angles are reduced: a sweep of whole turns is one turn.
      {"x.arc(10, 5, 4, 1e7, 2e7 + 0.5); x.fill(); px(10, 5) + ' ' + px(1, 1)",
       "0,0,0,255 0,0,0,0"},
      {"x.arc(10, 5, 4, 1e300, 1e300 + 1, true); x.arc(0, 0, 1e300, 0, 7); x.fill(); 'drawn'",
       "drawn"},
  };
  for (const row &r : rows) {
    p.eval(k_prelude);
    EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
    EXPECT_EQ(p.eval("x.setTransform(1, 0, 0, 1, 0, 0); x.fillStyle = 'red';"
                     " x.fillRect(15, 0, 5, 5); px(17, 2)"),
              "255,0,0,255")
        << r.expr;
  }
}

// A singular transform draws nothing while it is current, and the next
// usable one draws again; nothing leaves the canvas drawing nothing.
TEST(CanvasContext, SingularTransformsAndRefusedStylesNeverStopTheCanvas) {
  kx_canvas_page p;
  const row rows[] = {
      {"x.scale(0, 1); x.setTransform(1, 0, 0, 1, 0, 0); x.fillRect(0, 0, 20, 10); px(5, 5)",
       "0,0,0,255"},
      {"x.scale(0, 0); x.fillRect(0, 0, 20, 10); var during = px(5, 5); x.scale(2, 2);"
       " x.fillRect(0, 0, 20, 10); var still = px(5, 5); x.resetTransform();"
       " x.fillRect(0, 0, 1, 1); during + ' ' + still + ' ' + px(0, 0)",
       "0,0,0,0 0,0,0,0 0,0,0,255"},
      // Path calls add nothing meanwhile; restore() brings the usable one back.
      {"x.save(); x.scale(0, 1); x.rect(0, 0, 20, 10); var hit = x.isPointInPath(5, 5);"
       " x.restore(); x.fill(); x.fillRect(0, 0, 2, 2); hit + ' ' + px(10, 5) + ' ' + px(1, 1)",
       "false 0,0,0,0 0,0,0,255"},
      {"x.scale(1e200, 1e200); x.scale(1e200, 1e200); x.fillRect(0, 0, 1, 1); var t ="
       " x.getTransform(); x.reset(); x.fillRect(0, 0, 2, 2); t.a + ' ' + px(1, 1)",
       "Infinity 0,0,0,255"},
      {"x.rotate(Infinity); x.fillRect(0, 0, 20, 10); px(5, 5)", "0,0,0,255"},
      // A transform whose determinant passes the doubles is refused as cairo
      // refuses it (cairo then stopped, and its fresh context lost the
      // clip); so is a drawImage through one, which left a pattern of
      // cairo's allocated (found by the canvas fuzz target).
      {"x.rect(0, 0, 10, 10); x.clip(); x.scale(1e160, 1e160); x.fillRect(0, 0, 1, 1);"
       " x.drawImage(c, 2.7e-228, -1, 1.13e195, 25, 1e308, 1e308, 1e308, 1e308);"
       " x.resetTransform(); x.fillRect(0, 0, 20, 10); px(5, 5) + ' ' + px(15, 5)",
       "0,0,0,255 0,0,0,0"},
      {"x.ellipse(10, 5, 0, 3, 0, 0, 6); x.fill(); x.stroke(); x.fillRect(0, 0, 2, 2); px(1, 1)",
       "0,0,0,255"},
      {"x.transform(0, 0, 0, 0, 0, 0); x.drawImage(new OffscreenCanvas(2, 2), 0, 0);"
       " x.fillText('a', 0, 5); x.setTransform(); x.fillRect(0, 0, 2, 2); px(1, 1)",
       "0,0,0,255"},
      // Style values that are not finite, and a dash list of nothing.
      {"x.shadowColor = 'red'; x.shadowOffsetX = NaN; x.shadowOffsetY = Infinity;"
       " x.shadowBlur = Infinity; x.fillRect(0, 0, 4, 4); x.shadowColor = 'transparent';"
       " x.fillRect(10, 0, 2, 2); px(11, 1)",
       "0,0,0,255"},
      {"x.setLineDash([0, 0]); x.moveTo(0, 5.5); x.lineTo(20, 5.5); x.stroke(); x.setLineDash([NaN, 1]);"
       " x.stroke(); x.fillRect(0, 0, 2, 2); px(10, 5) + ' ' + px(1, 1)",
       "0,0,0,255 0,0,0,255"},
      {"x.lineWidth = Infinity; x.miterLimit = Infinity; x.lineDashOffset = NaN;"
       " x.setLineDash([2, 2]); x.moveTo(0, 5.5); x.lineTo(20, 5.5); x.stroke();"
       " px(0, 5) + ' ' + px(2, 5) + ' ' + px(10, 8)",
       "0,0,0,255 0,0,0,0 0,0,0,0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// A new bitmap starts with an empty drawing-state stack: saves made before
// a resize are dropped, and the canvas draws on.
TEST(CanvasContext, ResizeEmptiesTheStateStack) {
  kx_canvas_page p;
  const row rows[] = {
      {"x.save(); c.width = 50; x.restore(); x.fillRect(0, 0, 20, 10);"
       " x.fillStyle = '#ff0000'; x.restore(); px(5, 5) + ' ' + x.fillStyle",
       "0,0,0,255 #ff0000"},
      {"x.fillStyle = 'red'; x.save(); x.fillStyle = 'blue'; c.setAttribute('height', '11');"
       " x.restore(); x.save(); x.fillStyle = 'lime'; x.restore(); x.fillRect(0, 0, 2, 2);"
       " x.fillStyle + ' ' + px(1, 1)",
       "blue 0,0,255,255"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// What one call may cost is bounded: hostile arguments end within the
// script budget with a result that is clamped, and memory stays small.
TEST(CanvasContext, HostileSizesEndQuickly) {
  kx_canvas_page p;
  p.eval(k_prelude);
  EXPECT_EQ(p.eval("x.arc(0, 0, 100, 0, 1e7); x.fill(); px(5, 5)"), "0,0,0,255");
  EXPECT_EQ(p.eval("x.beginPath(); x.arc(0, 0, 1e300, 0, 7); x.fill(); x.stroke(); 'done'"),
            "done");
  // Dashes: a transform that squeezes the pattern to nothing strokes solid
  // (cairo would cut billions of dashes), while a long dashed line under an
  // ordinary transform keeps its dashes where the canvas shows it.
  EXPECT_EQ(p.eval("x.beginPath(); x.rect(0.5, 2, 42, 46); x.setLineDash([42, 11]);"
                   " x.setTransform(-3, 34, 3.3e-61, 6.2e-126, 30, 42); x.stroke();"
                   " x.isPointInStroke(0, 0); x.resetTransform(); x.strokeRect(0, 0, 1e9, 1e9);"
                   " x.clearRect(0, 0, 20, 10); x.setTransform(1, 1e-9, 1e-9, 1e-18, 0, 0);"
                   " x.strokeRect(0, 0, 20, 10); x.resetTransform(); x.setLineDash([2, 2]);"
                   " x.beginPath(); x.moveTo(0, 5.5); x.lineTo(1e6, 5.5); x.stroke();"
                   " px(1, 5) + ' ' + px(3, 5) + ' ' + px(19, 5)"),
            "0,0,0,255 0,0,0,0 0,0,0,0");
  // A hit test dashes the whole path, the part outside the canvas too.
  EXPECT_EQ(p.eval("x.setLineDash([1e-3, 1e-3]); x.beginPath(); x.moveTo(0, 0);"
                   " x.lineTo(1e6, 0); x.isPointInStroke(5e5, 0)"),
            "true");
  EXPECT_EQ(p.eval("x.setLineDash([]); x.clearRect(0, 0, 20, 10); 'done'"), "done");
  // A path keeps at most its bound of points; the lineTo calls past it
  // add nothing.
  std::string path = std::string("c.width = 300; c.height = 150; x.beginPath(); x.moveTo(0, 0);"
                                 " for (var i = 0; i < ") +
                     (kx_test_asan ? "300000" : "3000000") +
                     "; i++) x.lineTo(i % 300, (i * 7) % 150); x.fill(); 'done'";
  EXPECT_EQ(p.eval(path.c_str()), "done");
  kx_canvas_state *state = kx_canvas_state_for(p.js(), p.node("c"));
  ASSERT_NE(state, nullptr);
  EXPECT_LE(state->path_points, KX_CANVAS_MAX_PATH_POINTS + 8);
  std::string path2d = std::string("var q = new Path2D('M 0 0' + ' L 1 2 3 4'.repeat(200000));"
                                   " x.fill(q); for (var i = 0; i < ") +
                       (kx_test_asan ? "150000" : "400000") +
                       "; i++) q.lineTo(i % 300, i % 150); x.fill(q); 'done'";
  EXPECT_EQ(p.eval(path2d.c_str()), "done");
  // (Under the sanitizers, whose script runs several times slower, the
  // counts are smaller, still far beyond the bounds.)
  std::string text = std::string("var long = 'x'.repeat(") + (kx_test_asan ? "2e6" : "1e7") +
                     "); x.beginPath(); x.fillText(long, 0, 9); x.measureText(long).width > 0";
  EXPECT_EQ(p.eval(text.c_str()), "true");
  std::string saves = std::string("for (var i = 0; i < ") + (kx_test_asan ? "20000" : "1000000") +
                      "; i++) x.save(); 0";
  EXPECT_EQ(p.eval(saves.c_str()), "0");
  EXPECT_EQ(saved_states(p), 4096);
  EXPECT_EQ(p.eval("for (var i = 0; i < 5000; i++) x.restore(); x.fillStyle = 'red';"
                   " x.fillRect(0, 0, 1, 1); px(0, 0)"),
            "255,0,0,255");
  EXPECT_EQ(saved_states(p), 0);
}

// Font sizes are bounded before they reach Pango: no absurd size, alone or
// through the transform, makes Pango or FreeType complain, and every text
// still draws and measures.
static int g_pango_complaints = 0;
static void count_pango(const gchar *, GLogLevelFlags, const gchar *, gpointer) {
  g_pango_complaints++;
}

TEST(CanvasContext, FontSizesAreClamped) {
  kx_canvas_page p;
  p.eval(k_prelude);
  guint handler = g_log_set_handler(
      "Pango", (GLogLevelFlags)(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), count_pango, NULL);
  const row rows[] = {
      {"x.font = '1e30px serif'; x.fillText('A', 0, 9); x.measureText('A').width > 0", "true"},
      {"x.font = '100000000px serif'; x.strokeText('A', 0, 9); x.measureText('A').width > 0",
       "true"},
      {"x.font = '800px serif'; x.scale(10, 10); x.fillText('A', 0, 1);"
       " x.measureText('A').width > 0",
       "true"},
      {"x.font = '8px serif'; x.scale(1000, 1000); x.fillText('A', 0, 1);"
       " x.measureText('A').width > 0",
       "true"},
      // A transform too large for Pango's sizes draws nothing; unknown
      // characters too.
      {"x.scale(1, 1.6e168); x.fillText('A\\x1b', 7, 6); x.resetTransform(); x.fillRect(0, 0, 1, 1);"
       " x.scale(1, 1e100); x.strokeText('\\x1b', 7, 6); px(0, 0)",
       "0,0,0,255"},
      // While the transform is not usable, text is measured for the last one
      // that was, which is what Pango shapes with (a font sized for the
      // unusable one made FreeType fail, and cairo then left a table of
      // the font allocated; found by the canvas fuzz target).
      {"x.setTransform(18, 29, -1434.4375, 31, 4, 37); x.setTransform(0, 0, 0, 0, 0, 6);"
       " x.measureText('round').width > 0",
       "true"},
      // A glyph larger than the canvas is filled as an outline.
      {"x.font = '2000px sans-serif'; x.fillText('\\u2588', -100, 1000); px(10, 5)",
       "0,0,0,255"},
  };
  for (const row &r : rows) {
    p.eval(k_prelude);
    EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
  }
  g_log_remove_handler("Pango", handler);
  EXPECT_EQ(g_pango_complaints, 0);
}

TEST(CanvasContext, StylesCompositingAndShadows) {
  kx_canvas_page p;
  const row rows[] = {
      {"var g = x.createLinearGradient(0, 0, 20, 0); x.fillStyle = g;"
       " g.addColorStop(0, 'red'); g.addColorStop(1, 'blue'); x.fillRect(0, 0, 20, 10);"
       " px(0, 5) + ' ' + px(19, 5)",
       "249,0,6,255 6,0,249,255"},
      {"var g = x.createRadialGradient(10, 5, 0, 10, 5, 10); g.addColorStop(0, '#fff');"
       " g.addColorStop(1, '#000'); x.fillStyle = g; x.fillRect(0, 0, 20, 10);"
       " px(10, 5) + ' ' + px(0, 5)",
       "237,237,237,255 12,12,12,255"},
      {"var g = x.createLinearGradient(0, 0, 20, 0); g.addColorStop(2, 'lime');"
       " g.addColorStop(0, 'no colour'); x.fillStyle = g; x.fillRect(0, 0, 20, 10);"
       " px(1, 5) + ' ' + px(18, 5)",
       "0,255,0,255 0,255,0,255"},
      {"x.createLinearGradient(0, 0, 1) + ' ' + x.createRadialGradient(0, 0, 1, 1, 1)",
       "null null"},
      {"x.globalAlpha = 0.5; x.fillStyle = 'red'; x.fillRect(0, 0, 20, 10); px(1, 1)",
       "255,0,0,128"},
      {"x.globalAlpha = 0.5; var g = x.createLinearGradient(0, 0, 20, 0);"
       " g.addColorStop(0, 'red'); g.addColorStop(1, 'red'); x.fillStyle = g;"
       " x.fillRect(0, 0, 20, 10); px(1, 1)",
       "255,0,0,255"},
      {"x.globalAlpha = 'abc'; x.fillRect(0, 0, 1, 1); x.globalAlpha = 7; x.fillRect(1, 0, 1, 1);"
       " x.globalAlpha = -1; x.fillRect(2, 0, 1, 1); [px(0, 0), px(1, 0), px(2, 0)].join(' ')",
       "0,0,0,255 0,0,0,255 0,0,0,0"},
      // Composite operations.
      {"x.fillStyle = 'red'; x.fillRect(0, 0, 10, 10); x.globalCompositeOperation ="
       " 'destination-over'; x.fillStyle = 'blue'; x.fillRect(0, 0, 20, 10);"
       " px(5, 5) + ' ' + px(15, 5)",
       "255,0,0,255 0,0,255,255"},
      // "copy" is cairo's source operator: bounded by the shape drawn.
      {"x.fillRect(0, 0, 10, 10); x.globalCompositeOperation = 'copy';"
       " x.fillStyle = 'rgba(0,255,0,0.5)'; x.fillRect(5, 0, 10, 10); px(2, 2) + ' ' + px(7, 2)",
       "0,0,0,255 0,255,0,128"},
      {"x.fillStyle = 'red'; x.fillRect(0, 0, 10, 10); x.globalCompositeOperation = 'xor';"
       " x.fillRect(5, 0, 10, 10); [px(2, 2), px(7, 2), px(12, 2)].join(' ')",
       "255,0,0,255 0,0,0,0 255,0,0,255"},
      {"x.fillStyle = 'red'; x.fillRect(0, 0, 10, 10); x.globalCompositeOperation = 'SOURCE-IN';"
       " x.fillStyle = 'blue'; x.fillRect(5, 0, 10, 10); px(2, 2) + ' ' + px(12, 2)",
       "255,0,0,255 0,0,255,255"},
      {"x.fillStyle = 'red'; x.fillRect(0, 0, 10, 10); x.globalCompositeOperation = 'source-in';"
       " x.fillStyle = 'blue'; x.fillRect(5, 0, 10, 10); px(2, 2) + ' ' + px(7, 2)",
       "0,0,0,0 0,0,255,255"},
      // Patterns tile in both directions or not at all.
      {"var s = new OffscreenCanvas(2, 2), sx = s.getContext('2d'); sx.fillStyle = 'red';"
       " sx.fillRect(0, 0, 1, 1); x.fillStyle = x.createPattern(s, 'repeat-x');"
       " x.fillRect(0, 0, 20, 10); [px(0, 0), px(1, 0), px(4, 6)].join(' ')",
       "255,0,0,255 0,0,0,0 255,0,0,255"},
      {"var s = new OffscreenCanvas(2, 2), sx = s.getContext('2d'); sx.fillRect(0, 0, 2, 2);"
       " x.fillStyle = x.createPattern(s, 'no-repeat'); x.fillRect(0, 0, 20, 10);"
       " px(1, 1) + ' ' + px(4, 4)",
       "0,0,0,255 0,0,0,0"},
      {"x.createPattern({}, 'repeat') + ' ' + (x.createPattern(x, '') !== null)", "null true"},
      // Shadows: offset in canvas pixels, blur radius, invisible colour.
      {"x.shadowColor = 'blue'; x.shadowOffsetX = 5; x.translate(2, 0); x.fillRect(0, 0, 4, 4);"
       " [px(3, 1), px(8, 1), px(12, 1)].join(' ')",
       "0,0,0,255 0,0,255,255 0,0,0,0"},
      {"x.shadowColor = 'rgba(0,0,0,0)'; x.shadowOffsetX = 5; x.fillRect(0, 0, 4, 4); px(7, 1)",
       "0,0,0,0"},
      // A blur below 1 is no blur, yet makes the shadow visible without offset.
      {"x.shadowColor = 'red'; x.shadowBlur = 0.9; x.fillStyle = 'rgba(0,0,0,0.5)';"
       " x.fillRect(2, 2, 4, 4); px(3, 3) + ' ' + px(7, 3)",
       "85,0,0,192 0,0,0,0"},
      {"x.shadowColor = 'red'; x.shadowBlur = 4; x.fillRect(8, 0, 4, 10); x.clearRect(8, 0, 4, 10);"
       " var a = +px(7, 5).split(',')[3], b = +px(6, 5).split(',')[3];"
       " (a > b && b > 0) + ' ' + px(5, 5)",
       "true 0,0,0,0"},
      // The radius is capped; the box passes average over what lies inside.
      {"x.shadowColor = 'red'; x.shadowBlur = 1000; x.fillRect(9, 4, 2, 2); px(0, 0)",
       "255,0,0,5"},
      // Drawing loops: colours alternating or rotating, a colour that does
      // not parse keeping the last one, each call with its own colour.
      {"for (var i = 0; i < 6; i++) { x.fillStyle = i & 1 ? '#f00' : '#00f';"
       " x.fillRect(i * 3, 0, 3, 10); } [px(0, 5), px(4, 5), px(7, 5), px(16, 5)].join(' ')",
       "0,0,255,255 255,0,0,255 0,0,255,255 255,0,0,255"},
      {"var k = ['red', 'lime', 'blue']; for (var i = 0; i < 6; i++) { x.fillStyle = k[i % 3];"
       " x.fillRect(i * 3, 0, 3, 10); } [px(1, 5), px(4, 5), px(7, 5), px(10, 5), px(16, 5)].join(' ')",
       "255,0,0,255 0,255,0,255 0,0,255,255 255,0,0,255 0,0,255,255"},
      {"x.fillStyle = 'red'; x.fillRect(0, 0, 2, 2); x.fillStyle = 'no colour';"
       " x.fillRect(2, 0, 2, 2); x.fillStyle = 'lime'; x.fillRect(4, 0, 2, 2);"
       " x.fillStyle = 'no colour'; x.fillRect(6, 0, 2, 2);"
       " [px(1, 1), px(3, 1), px(5, 1), px(7, 1)].join(' ')",
       "255,0,0,255 255,0,0,255 0,255,0,255 0,255,0,255"},
      // A fillRect with no path pending leaves none behind: the fill that
      // follows has nothing to fill, and a path built after it is its own.
      {"x.beginPath(); x.fillStyle = 'red'; x.fillRect(0, 0, 4, 4); x.fillStyle = 'blue';"
       " x.fill(); x.rect(10, 0, 4, 4); x.fill(); [px(1, 1), px(11, 1), px(6, 1)].join(' ')",
       "255,0,0,255 0,0,255,255 0,0,0,0"},
      // Line styles set while only fills ran reach the next stroke.
      {"x.lineWidth = 6; x.strokeStyle = 'blue'; x.fillRect(0, 0, 1, 1);"
       " x.strokeRect(6, 3, 8, 4); px(6, 0) + ' ' + px(10, 5)",
       "0,0,255,255 0,0,255,255"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

TEST(CanvasContext, TextAndMeasures) {
  kx_canvas_page p;
  const row rows[] = {
      {"var m = x.measureText('MMMM'), n = x.measureText('M');"
       " (m.width > 3.9 * n.width && m.width < 4.1 * n.width && n.width > 0) + ''",
       "true"},
      {"x.font = 'italic 20px serif'; var a = x.measureText('M').width;"
       " x.font = '10px serif'; var b = x.measureText('M').width; (a > 1.8 * b && a < 2.2 * b) + ''",
       "true"},
      {"x.font = '12pt sans-serif'; var a = x.measureText('x').width; x.font = '16px sans-serif';"
       " (a === x.measureText('x').width) + ''",
       "true"},
      {"var m = x.measureText(''); m.width + ' ' + (m.fontBoundingBoxAscent > 0)", "0 true"},
      {"var m = x.measureText(); Object.values(m).join() + ' ' + Object.is(m.ideographicBaseline, -0)",
       "0,0,0,0,0,0,0,0,0,0,0,0 true"},
      {"Object.keys(x.measureText('a')).length", "12"},
      // Text draws at its baseline; the pending path is neither drawn nor lost.
      {"x.font = '10px sans-serif'; x.fillStyle = 'red'; x.beginPath(); x.moveTo(0, 0);"
       " x.lineTo(20, 0); x.fillText('\\u2588\\u2588', 0, 9); var ink = px(3, 6);"
       " x.moveTo(19, 0); x.lineTo(19, 10); x.strokeStyle = 'blue'; x.lineWidth = 2; x.stroke();"
       " ink + ' ' + px(18, 5)",
       "255,0,0,255 0,0,255,255"},
      {"x.font = '10px sans-serif'; x.textBaseline = 'top'; x.fillText('\\u2588', 0, 0);"
       " px(2, 7)",
       "0,0,0,255"},
      {"x.font = '10px sans-serif'; x.textAlign = 'end'; x.fillText('\\u2588', 20, 9);"
       " px(18, 6) + ' ' + px(2, 6)",
       "0,0,0,255 0,0,0,0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
  EXPECT_EQ(p.eval("x.fillText('a', 0); x.strokeText(); 'ok'"), "ok");
  // Text squeezed by a transform and a maxWidth near nothing: its extents
  // come near the int range, and their sums overflowed (found by the canvas
  // fuzz target).
  p.eval(k_prelude);
  EXPECT_EQ(p.eval("x.transform(24, -5, 0.5, -4.4049046412058634e-200, 34, 24);"
                   " x.translate(39, -7);"
                   " x.strokeText('@\\xc0ulinT\\x1f\\xd9\\xed\\xf8/\\x09\\xd9\\x05\\xea\\xa8@\\x98A\\x05DDFMi\\x22"
                   "\\xb8\\xbdg\\xbbno-rep\\x89\\xf2\\x833[', -3, 26, 3.3034252687279989e-61);"
                   " x.resetTransform(); x.fillRect(0, 0, 1, 1); px(0, 0)"),
            "0,0,0,255");
}

// The font string is read as the CSS font shorthand for its style, weight,
// variant and families (quoted ones included); its size follows the
// canvas's own rule.
TEST(CanvasContext, FontStringsAndMaxWidth) {
  const struct {
    const char *font;
    const char *family;
    int weight;
    PangoStyle style;
    PangoVariant variant;
    double px;
  } fonts[] = {
      {"bold 20px sans-serif", "sans-serif", 700, PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL, 20},
      {"20px sans-serif", "sans-serif", 400, PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL, 20},
      {"italic 20px \"DejaVu Serif\"", "DejaVu Serif", 400, PANGO_STYLE_ITALIC,
       PANGO_VARIANT_NORMAL, 20},
      {"small-caps bolder 12pt 'DejaVu Sans Mono', serif", "DejaVu Sans Mono", 700,
       PANGO_STYLE_NORMAL, PANGO_VARIANT_SMALL_CAPS, 16},
      {"oblique lighter 10px/2 monospace", "monospace", 100, PANGO_STYLE_ITALIC,
       PANGO_VARIANT_NORMAL, 10},
      {"1.5em serif", "serif", 400, PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL, 10},
      {"120 serif", "serif", 400, PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL, 120},
  };
  for (const auto &f : fonts) {
    PangoFontDescription *desc = kx_canvas_font_desc(f.font, NULL);
    EXPECT_STREQ(pango_font_description_get_family(desc), f.family) << f.font;
    EXPECT_EQ((int)pango_font_description_get_weight(desc), f.weight) << f.font;
    EXPECT_EQ(pango_font_description_get_style(desc), f.style) << f.font;
    EXPECT_EQ(pango_font_description_get_variant(desc), f.variant) << f.font;
    EXPECT_DOUBLE_EQ(pango_font_description_get_size(desc) / (double)PANGO_SCALE, f.px) << f.font;
    pango_font_description_free(desc);
  }
  kx_canvas_page p;
  p.eval(k_prelude);
  const row rows[] = {
      {"function w(f, t) { x.font = f; return x.measureText(t || 'Wiggle').width; }"
       " [w('bold 20px sans-serif') > w('20px sans-serif'),"
       " w('20px \"DejaVu Serif\"') == w('20px serif'), w('20px serif') != w('20px sans-serif'),"
       " w(\"20px 'DejaVu Sans Mono'\", 'iii') > w('20px sans-serif', 'iii')].join()",
       "true,true,true,true"},
      // maxWidth squeezes the text into it, filled or stroked.
      {"c.setAttribute('width', '200'); c.setAttribute('height', '40');"
       " function right() { var d = x.getImageData(0, 0, 200, 40).data, m = -1;"
       "  for (var i = 0; i < d.length; i += 4) if (d[i + 3] > 0) m = Math.max(m, (i / 4) % 200);"
       "  x.clearRect(0, 0, 200, 40); return m; }"
       " x.font = '20px sans-serif'; x.fillText('WWWWWWWWWW', 0, 30, 50); var a = right();"
       " x.strokeText('WWWWWWWWWW', 0, 30, 50); var b = right(); x.fillText('WW', 0, 30, 50);"
       " var c2 = right(); [a > 40 && a <= 50, b > 40 && b <= 51, c2 < 40].join()",
       "true,true,true"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
}

// The blur radius is capped at 64 pixels: on a canvas wider than twice
// that, the shadow of a small square ends 64 pixels from it.
TEST(CanvasContext, ShadowBlurRadiusIsCapped) {
  kx_canvas_page p;
  p.eval(k_prelude);
  EXPECT_EQ(p.eval("c.setAttribute('width', '300'); c.setAttribute('height', '300');"
                   " x.shadowColor = 'red'; x.shadowBlur = 1000; x.fillRect(130, 130, 40, 40);"
                   " var far = px(30, 150).split(',')[3], near = +px(100, 150).split(',')[3];"
                   " far + ' ' + (near > 10) + ' ' + px(150, 150)"),
            "0 true 0,0,0,255");
  // A blur past what an integer holds is capped the same (its conversion
  // was undefined; found by the canvas fuzz target).
  EXPECT_EQ(p.eval("x.clearRect(0, 0, 300, 300); x.shadowBlur = 5e168; x.fillRect(130, 130, 40, 40);"
                   " px(30, 150).split(',')[3] + ' ' + (+px(100, 150).split(',')[3] > 10)"),
            "0 true");
}

TEST(CanvasContext, ImagesAndPixelData) {
  kx_canvas_page p;
  const row rows[] = {
      {"var d = x.createImageData(1, 1); d.data.set([255, 0, 0, 128]); x.putImageData(d, 3, 4);"
       " px(3, 4)",
       "255,0,0,128"},
      {"var d = x.createImageData(-3, 2); d.width + 'x' + d.height + ' ' + d.data.length",
       "3x2 24"},
      {"x.createImageData(0, 5) + ' ' + x.createImageData(5)", "null null"},
      {"try { x.createImageData(40000, 1); 'no' } catch (e) { e.name + ': ' + e.message }",
       "RangeError: ImageData too large"},
      {"try { x.getImageData(0, 0, 40000, 1); 'no' } catch (e) { e.message }",
       "getImageData region too large"},
      {"var d = x.getImageData(0, 0, 0, 10); d.width + ' ' + d.data.length", "0 0"},
      {"x.fillStyle = 'red'; x.fillRect(5, 5, 5, 5); var d = x.getImageData(10, 10, -5, -5);"
       " d.width + ' ' + Array.from(d.data.slice(0, 4)).join()",
       "5 255,0,0,255"},
      {"x.fillRect(0, 0, 20, 10); Array.from(x.getImageData(18, 8, 4, 1).data).join()",
       "0,0,0,255,0,0,0,255,0,0,0,0,0,0,0,0"},
      {"var d = x.createImageData(10, 10); for (var i = 0; i < 400; i += 4) d.data.set([0, 0, 255,"
       " 255], i); x.putImageData(d, 10, 0, 2, 2, 3, 3); [px(11, 1), px(12, 2), px(14, 4),"
       " px(15, 5)].join(' ')",
       "0,0,0,0 0,0,255,255 0,0,255,255 0,0,0,0"},
      {"x.putImageData({width: 2, height: 2, data: new Uint8Array(15)}, 0, 0); 'ok'", "ok"},
      {"var o = new OffscreenCanvas(4, 4); o.getContext('2d').fillRect(0, 0, 4, 4);"
       " x.drawImage(o, 0, 0); x.drawImage(o, 10, 0, -4, 4); px(2, 2) + ' ' + px(8, 2)",
       "0,0,0,255 0,0,0,0"},
      {"var o = new OffscreenCanvas(2, 1), ox = o.getContext('2d'); ox.fillStyle = 'red';"
       " ox.fillRect(0, 0, 1, 1); x.imageSmoothingEnabled = false; x.drawImage(o, 0, 0, 20, 10);"
       " px(9, 5) + ' ' + px(10, 5)",
       "255,0,0,255 0,0,0,0"},
      {"var o = new OffscreenCanvas(4, 4); o.getContext('2d').fillRect(0, 0, 4, 4);"
       " x.drawImage(o, 2, 2, 2, 2, 10, 0, 4, 4); px(11, 1) + ' ' + px(14, 1)",
       "0,0,0,255 0,0,0,0"},
      {"x.drawImage(new Image(), 0, 0); px(0, 0)", "0,0,0,0"},
      // Scaled up, smoothed, the image keeps its edge pixels opaque; a source
      // rectangle reaching past the image draws only the image.
      {"var o = new OffscreenCanvas(2, 2), ox = o.getContext('2d'); ox.fillStyle = 'red';"
       " ox.fillRect(0, 0, 2, 2); x.drawImage(o, 0, 0, 20, 10);"
       " [px(0, 0), px(19, 9), px(0, 9)].join(' ')",
       "255,0,0,255 255,0,0,255 255,0,0,255"},
      {"var o = new OffscreenCanvas(2, 2), ox = o.getContext('2d'); ox.fillStyle = 'red';"
       " ox.fillRect(0, 0, 2, 2); x.drawImage(o, -1, -1, 4, 4, 0, 0, 20, 8);"
       " [px(6, 3), px(14, 5), px(4, 3), px(15, 3)].join(' ')",
       "255,0,0,255 255,0,0,255 0,0,0,0 0,0,0,0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// A canvas holding pixels of another origin gives none of them back.
TEST(CanvasContext, TaintedCanvasesRefuseReads) {
  kx_canvas_page p;
  p.eval(k_prelude);
  kx_canvas_state *state = kx_canvas_state_for(p.js(), p.node("c"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(p.eval("var s = new OffscreenCanvas(4, 4); var sx = s.getContext('2d');"
                   " sx.drawImage(c, 0, 0); s.toDataURL().slice(0, 5)"),
            "data:");
  state->origin_clean = 0;
  const row rows[] = {
      {"try { x.getImageData(0, 0, 1, 1); 'read' } catch (e) { e.name }", "SecurityError"},
      {"try { c.toDataURL(); 'read' } catch (e) { e.name }", "SecurityError"},
      {"try { c.toBlob(function () {}); 'read' } catch (e) { e.name }", "SecurityError"},
      // Drawing it, directly or as a pattern, carries the taint along.
      {"sx.drawImage(c, 0, 0); try { s.toDataURL(); 'read' } catch (e) { e.name }",
       "SecurityError"},
      {"var t = new OffscreenCanvas(4, 4), tx = t.getContext('2d');"
       " tx.fillStyle = tx.createPattern(c, 'repeat'); tx.fillRect(0, 0, 4, 4);"
       " try { tx.getImageData(0, 0, 1, 1); 'read' } catch (e) { e.name }",
       "SecurityError"},
      {"var u = new OffscreenCanvas(4, 4); var R; u.getContext('2d').drawImage(c, 0, 0);"
       " u.convertToBlob().then(null, function (e) { R = e.name; }); 'wait'",
       "wait"},
      {"R", "SecurityError"},
      {"var B; createImageBitmap(c).then(function (b) { B = b; }); 'wait'", "wait"},
      {"var v = new OffscreenCanvas(4, 4), vx = v.getContext('2d'); vx.drawImage(B, 0, 0);"
       " try { vx.getImageData(0, 0, 1, 1); 'read' } catch (e) { e.name }",
       "SecurityError"},
      {"var w = new OffscreenCanvas(4, 4), wx = w.getContext('2d'); wx.fillRect(0, 0, 4, 4);"
       " wx.getImageData(0, 0, 1, 1).data[3]",
       "255"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
}

TEST(CanvasContext, DomMatrix) {
  kx_canvas_page p;
  const row rows[] = {
      {"new DOMMatrix().toString()", "matrix(1, 0, 0, 1, 0, 0)"},
      {"new DOMMatrix([1, 2, 3]).isIdentity + ' ' + new DOMMatrix('matrix(2,0,0,2,0,0)').a",
       "true 1"},
      {"var m = new DOMMatrix([1, 0, 0, 1, 10, 20]).translate(5, 5);"
       " m.e + ',' + m.f + ' ' + m.is2D + ' ' + new DOMMatrixReadOnly().isIdentity",
       "15,25 true true"},
      // Text is not parsed: the inverse of the identity.
      {"new DOMMatrix('matrix(2, 0, 0, 2, 4, 6)').inverse().toString()",
       "matrix(1, -0, -0, 1, 0, 0)"},
      {"var m = new DOMMatrix([2, 0, 0, 2, 5, 6]); [m.a, m.d, m.e, m.f, m.isIdentity].join()",
       "2,2,5,6,false"},
      {"[new DOMMatrix({a: 2}).toString(), new DOMMatrix({m11: 2}).a].join(' ')",
       "matrix(2, 0, 0, 1, 0, 0) 1"},
      {"new DOMMatrix([1234567, 0, 0, 1, 0, 0]).toString()", "matrix(1.23457e+06, 0, 0, 1, 0, 0)"},
      {"var z = new DOMMatrix([0, 0, 0, 0, 1, 1]).inverse(); z.toString() + ' ' + z.isIdentity",
       "matrix(nan, nan, nan, nan, nan, nan) false"},
      {"'multiplySelf' in new DOMMatrixReadOnly() ? 'yes' : 'no'", "no"},
      {"typeof new DOMMatrixReadOnly().translate(1, 2).multiplySelf", "function"},
      {"var m = new DOMMatrix(); m.a = 3; m.m11 + ' ' + m.isIdentity + ' ' +"
       " m.transformPoint({x: 1, y: 0}).x",
       "1 true 3"},
      {"var a = new DOMMatrix([1, 0, 0, 1, 10, 0]), b = new DOMMatrix([2, 0, 0, 2, 0, 0]);"
       " a.multiply(b).toString() + ' ' + b.multiply(a).toString()",
       "matrix(2, 0, 0, 2, 10, 0) matrix(2, 0, 0, 2, 20, 0)"},
      {"var m = new DOMMatrix([2, 0, 0, 4, 4, 8]); m.multiply(m.inverse()).toString()",
       "matrix(1, 0, 0, 1, 0, 0)"},
      {"var m = new DOMMatrix([2, 0, 0, 2, 1, 1]); m.invertSelf() === m ? m.toString() : 'x'",
       "matrix(0.5, -0, -0, 0.5, -0.5, -0.5)"},
      {"var r = new DOMMatrix().rotate(90); [Math.round(r.b), Math.round(r.c)].join()", "1,-1"},
      {"var s = new DOMMatrix().scale(2); s.a + ',' + s.d + ' ' + (new DOMMatrix() instanceof"
       " DOMMatrix)",
       "2,2 false"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
}

TEST(CanvasContext, Path2DAndPathData) {
  kx_canvas_page p;
  p.eval(k_prelude);
  // Each path data is tested by points inside (filled) and outside it.
  const struct {
    const char *data, *inside, *outside;
  } rows[] = {
      {"M10 20L30 40 L10 40 Z", "[[12, 38]]", "[[28, 22]]"},
      {"M 10,20 L 30,40 L 10 40 z", "[[12, 38]]", "[[28, 22]]"},
      {"M10-20 L30 20 10 20z", "[[12, 18]]", "[[5, 5]]"},
      {"m 5 5 10 0 0 10 z", "[[12, 8]]", "[[6, 13]]"},
      {"M 0 0 H 10 V 10 H 0 Z 20 20 L 30 30", "[[5, 5]]", "[[25, 28]]"},
      {"M 0 0 L 10 0 L 10 10 X 1 2 L 0 10", "[[9, 5]]", "[[1, 9]]"},
      {"M0 0 h10 v10 h-10 z M 20 0 h 10 v 10 h -10 z", "[[5, 5], [25, 5]]", "[[15, 5]]"},
      {"M 0 0 C 10 0 10 10 0 10 S -10 0 0 0", "[[4, 5], [-4, 5]]", "[[9, 1]]"},
      {"M 0 0 Q 10 0 10 10 T 20 20 L 0 20 Z", "[[3, 15]]", "[[19, 1]]"},
      {"M 0 10 A 10 10 0 0 1 20 10 Z", "[[10, 3]]", "[[10, 12]]"},
      {"M 0 10 A 10 10 0 0 0 20 10 Z", "[[10, 17]]", "[[10, 3]]"},
      {"M 0 0 A 0 5 0 0 1 10 10 L 0 10 Z", "[[2, 8]]", "[[8, 2]]"},
      {"M1e1,0 L 10 10 L 0 10 Z", "[[8, 8]]", "[[2, 2]]"},
  };
  for (const auto &r : rows) {
    std::string src = std::string("var P = new Path2D('") + r.data +
                      "'); var ins = " + r.inside + ", outs = " + r.outside +
                      "; ins.every(q => x.isPointInPath(P, q[0], q[1])) + ' ' +"
                      " outs.some(q => x.isPointInPath(P, q[0], q[1]))";
    EXPECT_EQ(p.eval(src.c_str()), "true false") << r.data;
  }
  const row methods[] = {
      {"var q = new Path2D(); q.lineTo(2, 2); q.lineTo(10, 2); q.lineTo(10, 8); q.closePath();"
       " x.isPointInPath(q, 8, 4)",
       "true"},
      {"var q = new Path2D(); q.rect(0, 0, 4, 4); var r = new Path2D(q); r.rect(10, 0, 4, 4);"
       " [x.isPointInPath(r, 2, 2), x.isPointInPath(r, 12, 2), x.isPointInPath(q, 12, 2)].join()",
       "true,true,false"},
      {"var q = new Path2D(); q.rect(0, 0, 2, 2); var r = new Path2D(); r.addPath(q, {a: 2, d: 2});"
       " r.addPath(q); [x.isPointInPath(r, 3, 3), x.isPointInPath(r, 1, 1)].join()",
       "true,true"},
      {"var q = new Path2D(); q.roundRect(0, 0, 10, 10, 5); [x.isPointInPath(q, 1, 1),"
       " x.isPointInPath(q, 5, 5)].join()",
       "false,true"},
      {"var q = new Path2D(); q.moveTo(0, 0); q.arcTo(10, 0, 10, 10, 5); q.lineTo(0, 10);"
       " [x.isPointInPath(q, 9.5, 0.5), x.isPointInPath(q, 5, 5)].join()",
       "false,true"},
      {"try { new Path2D().moveTo.call({}, 1, 2); 'no' } catch (e) { e.name + ': ' + e.message }",
       "TypeError: Path2D expected"},
      // A Path2D leaves the context's own path alone.
      {"x.beginPath(); x.rect(0, 0, 2, 2); x.fill(new Path2D('M 10 0 h 5 v 5 h -5 z'), 'evenodd');"
       " x.fillStyle = 'red'; x.fill(); px(1, 1) + ' ' + px(12, 2)",
       "255,0,0,255 0,0,0,255"},
      {"x.clip(new Path2D('M0 0 h 5 v 10 h -5 z')); x.fillStyle = 'blue'; x.fillRect(0, 0, 20, 10);"
       " px(2, 2) + ' ' + px(8, 2)",
       "0,0,255,255 0,0,0,0"},
  };
  for (const row &r : methods) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
}

TEST(CanvasContext, ImageBitmapsAndOffscreenCanvases) {
  kx_canvas_page p;
  p.eval(k_prelude);
  p.eval("var R = []; function got(v) { R.push(String(v)); } function bad(e) { R.push('rejected: ' +"
         " e.message); } function take() { var r = R.join(' | '); R = []; return r; }");
  const row rows[] = {
      {"createImageBitmap({width: 2, height: 2, data: new Uint8Array(15)}).then(got, bad); 0", "0"},
      {"take()", "rejected: createImageBitmap: invalid source"},
      {"createImageBitmap({width: 32768, height: 1, data: new Uint8Array(8)}).then(got, bad);"
       " createImageBitmap().then(got, bad); createImageBitmap(5).then(got, bad); 0",
       "0"},
      {"take()",
       "rejected: createImageBitmap: invalid source | rejected: createImageBitmap: source required"
       " | rejected: createImageBitmap: source required"},
      {"var d = x.createImageData(1, 1); d.data.set([200, 100, 50, 128]);"
       " createImageBitmap(d).then(function (b) { x.drawImage(b, 0, 0); got(b.width + 'x' +"
       " b.height + ' ' + px(0, 0)); }); 0",
       "0"},
      {"take()", "1x1 199,100,50,128"},
      {"var s = new OffscreenCanvas(10, 10); s.getContext('2d').fillRect(0, 0, 10, 10);"
       " createImageBitmap(s, -10, -10, 20, 20).then(function (b) { x.drawImage(b, 0, -10);"
       " got(b.width + ' ' + px(5, 5) + ' ' + px(15, 5)); }); 0",
       "0"},
      {"take()", "20 0,0,0,0 0,0,0,255"},
      {"createImageBitmap(s, 0, 0, 0, 5).then(got, bad); createImageBitmap(s, 0, 0, -1, 5)"
       ".then(got, bad); 0",
       "0"},
      {"take()", "null | rejected: createImageBitmap: crop failed"},
      {"createImageBitmap(s).then(function (b) { b.close(); got(b.width);"
       " return createImageBitmap(b); }).then(got, bad); 0",
       "0"},
      {"take()", "10 | rejected: createImageBitmap: invalid source"},
      {"var o = new OffscreenCanvas(); [o.getAttribute('width'), o.getAttribute('height'),"
       " new OffscreenCanvas(-5, 10).getAttribute('width')].join()",
       "300,150,0"},
      {"new OffscreenCanvas(4, 4).transferToImageBitmap()", "null"},
      {"var o = new OffscreenCanvas(4, 4); o.getContext('2d').fillRect(0, 0, 4, 4);"
       " var b = o.transferToImageBitmap(); o.getContext('2d').clearRect(0, 0, 4, 4);"
       " x.drawImage(b, 0, 0); b.width + ' ' + px(1, 1)",
       "4 0,0,0,255"},
      {"new OffscreenCanvas(4, 4).convertToBlob().then(got, bad); 0", "0"},
      // No Blob constructor in this bare page: the promise still resolves.
      {"take()", "null"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
}

}  // namespace
