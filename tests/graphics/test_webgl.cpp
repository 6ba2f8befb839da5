// WebGL 1 and 2 contexts on a canvas under a display: drawing read back
// with readPixels and through the painter's surface, the identity strings,
// the calls refused before they reach the driver, texture uploads and a
// few WebGL 2 paths. The page's origin is allowed up front, so the
// permission prompt never opens.
#include <gtest/gtest.h>

#include <string>

#include "graphics/webgl_internal.h"
#include "tests/graphics/canvas_page.h"
#include "tests/graphics/gl_env.h"

namespace {

struct row {
  const char *expr, *expected;
};

const char k_page[] =
    "<!DOCTYPE html><body><canvas id=c width=64 height=64></canvas>"
    "<canvas id=c2 width=64 height=64></canvas><canvas id=c3 width=4 height=2></canvas>"
    "<div id=d></div></body>";

// `gl` is the context of canvas `c` ("webgl" unless the test says
// otherwise); px(x, y) reads one pixel in GL order as "r,g,b,a"; prog(vs,
// fs) compiles and links; tri() draws a triangle over the canvas's centre.
const char k_helpers[] =
    "function px(g, X, Y) { var b = new Uint8Array(4);"
    "  g.readPixels(X, Y, 1, 1, g.RGBA, g.UNSIGNED_BYTE, b); return Array.from(b).join(); }"
    "function prog(g, vs, fs) { var p = g.createProgram();"
    "  [[g.VERTEX_SHADER, vs], [g.FRAGMENT_SHADER, fs]].forEach(function (s) {"
    "    var h = g.createShader(s[0]); g.shaderSource(h, s[1]); g.compileShader(h);"
    "    if (!g.getShaderParameter(h, g.COMPILE_STATUS)) throw new Error(g.getShaderInfoLog(h));"
    "    g.attachShader(p, h); });"
    "  g.linkProgram(p); if (!g.getProgramParameter(p, g.LINK_STATUS))"
    "    throw new Error(g.getProgramInfoLog(p)); g.useProgram(p); return p; }"
    "var VS1 = 'attribute vec2 a; void main() { gl_Position = vec4(a, 0.0, 1.0); }';"
    "var FS1 = 'precision mediump float; uniform vec4 col; void main() { gl_FragColor = col; }';"
    "function tri(g, p) { var b = g.createBuffer(); g.bindBuffer(g.ARRAY_BUFFER, b);"
    "  g.bufferData(g.ARRAY_BUFFER, new Float32Array([-0.5, -0.5, 0.5, -0.5, 0.0, 0.5]),"
    "    g.STATIC_DRAW);"
    "  var loc = g.getAttribLocation(p, 'a'); g.enableVertexAttribArray(loc);"
    "  g.vertexAttribPointer(loc, 2, g.FLOAT, false, 0, 0); g.drawArrays(g.TRIANGLES, 0, 3); }";

struct gl_page : kx_canvas_page {
  explicit gl_page(const char *html = k_page) : kx_canvas_page(html) {
    kx_webgl_permission_set("this page", 1);
    eval(k_helpers);
  }
};

void run_rows(gl_page &p, const row *rows, size_t count) {
  for (size_t i = 0; i < count; i++) EXPECT_EQ(p.eval(rows[i].expr), rows[i].expected) << rows[i].expr;
}

// One pixel of a cairo ARGB32 surface as "r,g,b,a" (premultiplied bytes).
std::string surface_px(cairo_surface_t *s, int x, int y) {
  cairo_surface_flush(s);
  const uint8_t *row = cairo_image_surface_get_data(s) + (size_t)y * cairo_image_surface_get_stride(s);
  uint32_t v = ((const uint32_t *)row)[x];
  return std::to_string((v >> 16) & 255) + "," + std::to_string((v >> 8) & 255) + "," +
         std::to_string(v & 255) + "," + std::to_string(v >> 24);
}

TEST(WebGL, ContextObjectAndIdentity) {
  KX_REQUIRE_GL();
  gl_page p;
  const row rows[] = {
      {"var gl = el('c').getContext('webgl'); gl !== null", "true"},
      {"el('c').getContext('webgl2') === gl && el('c').getContext('experimental-webgl') === gl",
       "true"},
      {"gl.canvas === el('c') && gl.drawingBufferWidth + 'x' + gl.drawingBufferHeight", "64x64"},
      {"gl.getParameter(gl.VERSION) + '|' + gl.getParameter(gl.SHADING_LANGUAGE_VERSION)",
       "WebGL 1.0|WebGL GLSL ES 1.0"},
      {"gl.getParameter(gl.VENDOR) + '|' + gl.getParameter(gl.RENDERER)",
       "Kestrava|Kestrava WebGL"},
      {"typeof gl.createVertexArray + ' ' + typeof gl.copyTexImage2D + ' ' + gl.TEXTURE0",
       "undefined undefined undefined"},
      {"gl.getExtension('OES_texture_float') + ' ' + gl.getSupportedExtensions().length", "null 0"},
      {"gl.getParameter(gl.DEPTH_CLEAR_VALUE) instanceof Float32Array", "true"},
      {"gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, 1); gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL)",
       "true"},
      {"var g2 = el('c2').getContext('webgl2'); g2.getParameter(g2.VERSION)", "WebGL 2.0"},
      {"g2.getParameter(g2.SHADING_LANGUAGE_VERSION) + ' ' + typeof g2.createVertexArray",
       "WebGL GLSL ES 3.00 function"},
      {"g2.INVALID_INDEX + ' ' + g2.COLOR_ATTACHMENT15.toString(16)", "4294967295 8cef"},
      {"var g3 = el('c3').getContext('webgl'); g3.drawingBufferWidth + 'x' + g3.drawingBufferHeight",
       "4x2"},
      {"el('c3').setAttribute('width', '9000'); g3.getError(); g3.drawingBufferWidth", "8192"},
      {"JSON.stringify(gl.getContextAttributes())",
       "{\"alpha\":true,\"depth\":true,\"stencil\":false,\"antialias\":true,"
       "\"premultipliedAlpha\":true,\"preserveDrawingBuffer\":false,"
       "\"powerPreference\":\"default\",\"failIfMajorPerformanceCaveat\":false,"
       "\"desynchronized\":false}"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// Decisions are kept per origin (scheme, host and port); a blocked origin
// gets null without a prompt, an allowed one its context, and a canvas
// keeps its one context object until the object is collected.
TEST(WebGL, PermissionPerOriginAndContextLimit) {
  KX_REQUIRE_GL();
  std::string html = "<!DOCTYPE html><body><canvas id=c></canvas>";
  for (int i = 0; i < 33; i++) html += "<canvas width=4 height=4 id=k" + std::to_string(i) + "></canvas>";
  gl_page p(html.c_str());
  kx_webgl_permission_set("https://blocked.example", 0);
  kx_webgl_permission_set("https://allowed.example:8443", 1);
  g_free(p.js()->document_url);
  p.js()->document_url = g_strdup("https://blocked.example/a/page.html?q");
  EXPECT_EQ(p.eval("String(el('c').getContext('webgl'))"), "null");
  g_free(p.js()->document_url);
  p.js()->document_url = g_strdup("https://allowed.example:8443/x");
  EXPECT_EQ(p.eval("el('c').getContext('webgl2').getParameter(0x1F02)"), "WebGL 2.0");
  // 32 live contexts a page at most: the canvas above holds none (its
  // object was dropped and collected), so 32 new canvases get one and the
  // 33rd none; another page still gets its own. Making 33 contexts with the
  // software driver takes seconds in a sanitizer build on a busy machine,
  // more than the default 5 s of one script entry, so the entry gets the
  // longest budget the configuration allows.
  int32_t saved_budget = kx_config_get()->js_eval_budget_ms;
  kx_config_mut()->js_eval_budget_ms = 60000;
  EXPECT_EQ(p.eval("var keep = []; for (var i = 0; i < 33; i++)"
                   " keep.push(el('k' + i).getContext('webgl'));"
                   " keep.filter(function (g) { return g !== null; }).length + ' ' + keep[32]"),
            "32 null");
  kx_config_mut()->js_eval_budget_ms = saved_budget;
  gl_page other;
  EXPECT_EQ(other.eval("String(el('c').getContext('webgl') !== null)"), "true");
  EXPECT_EQ(p.eval("keep = null; 0"), "0");
}

// A clear and a shader-drawn triangle, read with readPixels (GL order,
// bottom row first) and from the painter's surface (top row first,
// premultiplied).
TEST(WebGL, ClearAndTriangleReadBack) {
  KX_REQUIRE_GL();
  gl_page p;
  const row rows[] = {
      {"var gl = el('c').getContext('webgl'); gl.clearColor(0, 0, 1, 1);"
       " gl.clear(gl.COLOR_BUFFER_BIT); px(gl, 5, 5)",
       "0,0,255,255"},
      {"var P = prog(gl, VS1, FS1); gl.uniform4f(gl.getUniformLocation(P, 'col'), 0, 1, 0, 1);"
       " tri(gl, P); px(gl, 32, 32) + ' ' + px(gl, 2, 2) + ' ' + px(gl, 32, 60)",
       "0,255,0,255 0,0,255,255 0,0,255,255"},
      // GL objects keep their names out of the page's reach.
      {"[gl.createBuffer(), gl.createTexture(), gl.getUniformLocation(P, 'col'), P]"
       ".map(function (o) { return Object.getOwnPropertyNames(o).join('|'); }).join(';')",
       ";;;"},
      {"gl.getError()", "0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
  // The painter's surface: the triangle's centre is green, a corner blue.
  cairo_surface_t *s = kx_js_canvas_surface(p.js(), p.node("c"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(surface_px(s, 32, 32), "0,255,0,255");
  EXPECT_EQ(surface_px(s, 1, 1), "0,0,255,255");

  // The flip: only GL's bottom rows are red; the surface shows them at the
  // bottom. Half-transparent red is premultiplied on the surface.
  p.eval("gl.clearColor(0, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.enable(gl.SCISSOR_TEST);"
         " gl.scissor(0, 0, 64, 8); gl.clearColor(1, 0, 0, 0.5); gl.clear(gl.COLOR_BUFFER_BIT);"
         " gl.disable(gl.SCISSOR_TEST);");
  EXPECT_EQ(p.eval("px(gl, 3, 2) + ' ' + px(gl, 3, 60)"), "255,0,0,128 0,0,0,255");
  s = kx_js_canvas_surface(p.js(), p.node("c"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(surface_px(s, 3, 61), "128,0,0,128");
  EXPECT_EQ(surface_px(s, 3, 2), "0,0,0,255");
  // Without preserveDrawingBuffer the buffer is transparent after a read-back.
  EXPECT_EQ(p.eval("px(gl, 3, 60)"), "0,0,0,0");
}

// Calls that would have the driver read client memory, or read past a
// buffer, are refused with WebGL's errors and draw nothing.
TEST(WebGL, ClientMemoryAndRangesAreRefused) {
  KX_REQUIRE_GL();
  gl_page p;
  p.eval("var gl = el('c').getContext('webgl'); var P = prog(gl, VS1, FS1);"
         "gl.uniform4f(gl.getUniformLocation(P, 'col'), 1, 1, 1, 1);"
         "gl.clearColor(0, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);");
  const row rows[] = {
      // An enabled attribute without a buffer.
      {"gl.bindBuffer(gl.ARRAY_BUFFER, null); gl.enableVertexAttribArray(0);"
       " gl.drawArrays(gl.TRIANGLES, 0, 3); gl.getError() + ' ' + px(gl, 32, 32)",
       "1282 0,0,0,255"},
      {"gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 64); gl.getError()", "1282"},
      {"var b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b);"
       " gl.bufferData(gl.ARRAY_BUFFER, 24, gl.STATIC_DRAW);"
       " gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, -8); gl.getError()",
       "1281"},
      // Three vertices fit the 24-byte buffer, four do not.
      {"gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0); gl.drawArrays(gl.TRIANGLES, 1, 3);"
       " gl.getError()",
       "1282"},
      {"gl.drawArrays(gl.TRIANGLES, 0, 3); gl.getError()", "0"},
      {"gl.drawArrays(gl.TRIANGLES, -1, 3); gl.getError()", "1281"},
      // Index draws need an index buffer; the indices must stay in range.
      {"gl.drawElements(gl.TRIANGLES, 3, gl.UNSIGNED_SHORT, 0); gl.getError()", "1282"},
      {"var e = gl.createBuffer(); gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, e);"
       " gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, new Uint16Array([0, 1, 2, 7]), gl.STATIC_DRAW);"
       " gl.drawElements(gl.TRIANGLES, 3, gl.UNSIGNED_SHORT, 0); gl.getError()",
       "0"},
      {"gl.drawElements(gl.TRIANGLES, 3, gl.UNSIGNED_SHORT, 2); gl.getError()", "1282"},
      {"gl.drawElements(gl.TRIANGLES, 3, gl.UNSIGNED_SHORT, 4); gl.getError()", "1282"},
      {"gl.drawElements(gl.TRIANGLES, 3, gl.UNSIGNED_SHORT, -2); gl.getError()", "1281"},
      // Short or unreadable pixel buffers read and upload nothing.
      {"var s = new Uint8Array(8); gl.readPixels(0, 0, 2, 2, gl.RGBA, gl.UNSIGNED_BYTE, s);"
       " gl.getError() + ' ' + s.join('')",
       "0 00000000"},
      {"var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
       " gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 2, 2, 0, gl.RGBA, gl.UNSIGNED_BYTE,"
       " new Uint8Array(15)); gl.getError()",
       "0"},
      {"gl.getUniform(P, gl.getUniformLocation(P, 'col')) + ' ' + gl.uniform1f(null, 1) + ' '"
       " + gl.getError()",
       "null undefined 0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// Textures from typed arrays (flipped on request), ImageData and a 2D
// canvas, sampled by a full-canvas quad.
TEST(WebGL, TextureUploads) {
  KX_REQUIRE_GL();
  gl_page p;
  p.eval(
      "var gl = el('c').getContext('webgl');"
      "var P = prog(gl, 'attribute vec2 a; varying vec2 uv; void main() {"
      " uv = a * 0.5 + 0.5; gl_Position = vec4(a, 0.0, 1.0); }',"
      " 'precision mediump float; varying vec2 uv; uniform sampler2D s;"
      " void main() { gl_FragColor = texture2D(s, uv); }');"
      "var b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b);"
      "gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1,-1, 1,-1, -1,1, 1,1]), gl.STATIC_DRAW);"
      "gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);"
      "var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
      "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);"
      "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);"
      "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);"
      "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);"
      "function quad() { gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);"
      " return px(gl, 10, 10) + ' ' + px(gl, 10, 54); }"
      "var two = new Uint8Array([255,0,0,255, 255,0,0,255, 0,255,0,255, 0,255,0,255]);");
  const row rows[] = {
      // Row 0 (GL's bottom) red, row 1 green.
      {"gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 2, 2, 0, gl.RGBA, gl.UNSIGNED_BYTE, two); quad()",
       "255,0,0,255 0,255,0,255"},
      {"gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);"
       " gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 2, 2, 0, gl.RGBA, gl.UNSIGNED_BYTE, two); quad()",
       "0,255,0,255 255,0,0,255"},
      {"gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);"
       " var id = {width: 1, height: 2, data: new Uint8ClampedArray([0,0,255,255, 255,255,0,255])};"
       " gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, id); quad()",
       "0,0,255,255 255,255,0,255"},
      // A 2D canvas: its top row is yellow, its bottom row white; without
      // the flip the canvas's top row is texture row 0, GL's bottom.
      {"var x = el('c3').getContext('2d'); x.fillStyle = '#ff0'; x.fillRect(0, 0, 4, 1);"
       " x.fillStyle = '#fff'; x.fillRect(0, 1, 4, 1);"
       " gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, el('c3')); quad()",
       "255,255,0,255 255,255,255,255"},
      // Image sources need UNSIGNED_BYTE.
      {"gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.FLOAT, el('c3')); gl.getError()",
       "0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
  // A canvas holding pixels of another origin is no texture source.
  kx_canvas_state *state = kx_canvas_state_peek(p.js(), p.node("c3"));
  ASSERT_NE(state, nullptr);
  state->origin_clean = 0;
  EXPECT_EQ(p.eval("try { gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE,"
                   " el('c3')); 'uploaded' } catch (e) { e.name }"),
            "SecurityError");
  EXPECT_EQ(p.eval("quad()"), "255,255,0,255 255,255,255,255");
  // Long lists of getParameter are sized before GL writes them.
  EXPECT_EQ(p.eval("typeof gl.getParameter(0x87FE) + typeof gl.getParameter(0x8DF8)"),
            "numbernumber");
}

// WebGL 2: a vertex array, instancing with a divisor, a uniform block and
// the sync objects.
TEST(WebGL, Version2Paths) {
  KX_REQUIRE_GL();
  gl_page p;
  p.eval(
      "var g = el('c').getContext('webgl2');"
      "var P = prog(g, '#version 300 es\\nin vec2 a; in float off;"
      " void main() { gl_Position = vec4(a.x + off, a.y, 0.0, 1.0); }',"
      " '#version 300 es\\nprecision mediump float; layout(std140) uniform Col { vec4 c; };"
      " out vec4 o; void main() { o = c; }');"
      "var vao = g.createVertexArray(); g.bindVertexArray(vao);"
      "var b = g.createBuffer(); g.bindBuffer(g.ARRAY_BUFFER, b);"
      "g.bufferData(g.ARRAY_BUFFER, new Float32Array([-0.9,-0.2, -0.5,-0.2, -0.7,0.2]),"
      " g.STATIC_DRAW);"
      "var la = g.getAttribLocation(P, 'a'); g.enableVertexAttribArray(la);"
      "g.vertexAttribPointer(la, 2, g.FLOAT, false, 0, 0);"
      "var ob = g.createBuffer(); g.bindBuffer(g.ARRAY_BUFFER, ob);"
      "g.bufferData(g.ARRAY_BUFFER, new Float32Array([0, 1.2]), g.STATIC_DRAW);"
      "var lo = g.getAttribLocation(P, 'off'); g.enableVertexAttribArray(lo);"
      "g.vertexAttribPointer(lo, 1, g.FLOAT, false, 0, 0); g.vertexAttribDivisor(lo, 1);"
      "var ub = g.createBuffer(); g.bindBuffer(g.UNIFORM_BUFFER, ub);"
      "g.bufferData(g.UNIFORM_BUFFER, new Float32Array([1, 0, 1, 1]), g.STATIC_DRAW);"
      "var bi = g.getUniformBlockIndex(P, 'Col'); g.uniformBlockBinding(P, bi, 0);"
      "g.bindBufferBase(g.UNIFORM_BUFFER, 0, ub);"
      "g.clearColor(0, 0, 0, 1); g.clear(g.COLOR_BUFFER_BIT);");
  const row rows[] = {
      {"g.getUniformBlockIndex(P, 'Nope') + ' ' + (bi === 0)", "4294967295 true"},
      // Instance 0 at x = -0.7, instance 1 shifted by 1.2 to x = 0.5.
      {"g.drawArraysInstanced(g.TRIANGLES, 0, 3, 2); g.getError() + ' ' + px(g, 9, 32) + ' '"
       " + px(g, 48, 32) + ' ' + px(g, 32, 32)",
       "0 255,0,255,255 255,0,255,255 0,0,0,255"},
      // Three instances reach past the two offsets.
      {"g.drawArraysInstanced(g.TRIANGLES, 0, 3, 3); g.getError()", "1282"},
      {"g.bindVertexArray(null); g.drawArrays(g.TRIANGLES, 0, 3); g.getError()", "0"},
      {"var s1 = g.fenceSync(g.SYNC_GPU_COMMANDS_COMPLETE, 0), s2 = g.fenceSync(g.SYNC_GPU_COMMANDS_COMPLETE, 0);"
       " (s1 !== s2) + ' ' + g.isSync(s1) + ' ' + g.isSync(s2) + ' ' + Object.getOwnPropertyNames(s1)",
       "true true true "},
      {"g.deleteSync(s1); g.isSync(s1) + ' ' + g.clientWaitSync({}, 0, 0).toString(16)",
       "false 911d"},
      {"[g.ALREADY_SIGNALED, g.CONDITION_SATISFIED].indexOf("
       "g.clientWaitSync(s2, g.SYNC_FLUSH_COMMANDS_BIT, 1e18)) >= 0",
       "true"},
      {"g.vertexAttribIPointer(0, 1, g.INT, 0, -4); g.getError()", "1281"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// Every sub-image, copy and read rectangle is checked against the level
// (or 32 bits) before the driver sees it: offset plus size is computed
// without overflow. Each row runs one call on a fresh 4 x 4 level and
// answers getError: 1281 INVALID_VALUE, 1282 INVALID_OPERATION.
TEST(WebGL, RectanglesOfSubImageCopyAndReadCalls) {
  KX_REQUIRE_GL();
  const int big = 2147483647;
  struct call {
    int version;  // 1: on both contexts; 2: WebGL 2 only
    std::string expr;
    const char *expected;
  };
  const std::string m = std::to_string(big);
  const call calls[] = {
      {1, "g.texSubImage2D(g.TEXTURE_2D, 0, " + m + ", " + m +
              ", 4, 4, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(64))",
       "1281"},
      {1, "g.texSubImage2D(g.TEXTURE_2D, 0, 1, 1, 4, 4, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(64))",
       "1281"},
      {1, "g.texSubImage2D(g.TEXTURE_2D, 0, -1, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(4))",
       "1281"},
      {1, "g.texSubImage2D(g.TEXTURE_2D, 0, 0, 0, 4, 4, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(64))",
       "0"},
      {1, "g.texSubImage2D(g.TEXTURE_2D, 0, " + m +
              ", 0, g.RGBA, g.UNSIGNED_BYTE, {width: 2, height: 2, data: new Uint8Array(16)})",
       "1281"},
      {1, "var o = new OffscreenCanvas(2, 2); o.getContext('2d').fillRect(0, 0, 2, 2);"
          " g.texSubImage2D(g.TEXTURE_2D, 0, 3, " + m + ", g.RGBA, g.UNSIGNED_BYTE, o)",
       "1281"},
      {1, "g.texSubImage2D(g.TEXTURE_2D, 1, 0, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(4))",
       "1282"},
      {1, "g.generateMipmap(g.TEXTURE_2D); g.texSubImage2D(g.TEXTURE_2D, 1, 1, 1, 2, 2, g.RGBA,"
          " g.UNSIGNED_BYTE, new Uint8Array(16)); if (g.getError() != 1281) throw 0;"
          " g.texSubImage2D(g.TEXTURE_2D, 2, 0, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(4))",
       "0"},
      {1, "g.readPixels(" + m + ", 0, 4, 4, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(64))", "1281"},
      {1, "g.readPixels(0, " + m + ", 1, 1, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(4))", "1281"},
      {2, "g.texSubImage3D(g.TEXTURE_3D, 0, 0, 0, " + m +
              ", 1, 1, 4, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(16))",
       "1281"},
      {2, "g.texSubImage3D(g.TEXTURE_3D, 0, 0, 0, 3, 1, 1, 1, g.RGBA, g.UNSIGNED_BYTE,"
          " new Uint8Array(4))",
       "0"},
      {2, "g.copyTexSubImage2D(g.TEXTURE_2D, 0, " + m + ", 0, 0, 0, 4, 4)", "1281"},
      {2, "g.copyTexSubImage2D(g.TEXTURE_2D, 0, 0, 0, " + m + ", 0, 4, 4)", "1281"},
      {2, "var f = g.createFramebuffer(), src = g.createTexture(); g.bindTexture(g.TEXTURE_2D, src);"
          " g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, 4, 4, 0, g.RGBA, g.UNSIGNED_BYTE, null);"
          " g.bindFramebuffer(g.FRAMEBUFFER, f); g.framebufferTexture2D(g.FRAMEBUFFER,"
          " g.COLOR_ATTACHMENT0, g.TEXTURE_2D, src, 0); g.bindTexture(g.TEXTURE_2D, t);"
          " g.copyTexSubImage2D(g.TEXTURE_2D, 0, 2, 2, 0, 0, 2, 2); g.bindFramebuffer(g.FRAMEBUFFER,"
          " null)",
       "0"},
      {2, "g.copyTexSubImage3D(g.TEXTURE_3D, 0, 0, 0, " + m + ", 0, 0, 1, 1)", "1281"},
      {2, "g.copyTexSubImage3D(g.TEXTURE_3D, 0, 0, " + m + ", 0, 0, 0, 1, 1)", "1281"},
      {2, "g.copyTexImage2D(g.TEXTURE_2D, 0, g.RGBA, " + m + ", 0, 4, 4, 0)", "1281"},
      {2, "var s = g.createTexture(); g.bindTexture(g.TEXTURE_2D, s);"
          " g.texStorage2D(g.TEXTURE_2D, 3, g.RGBA8, 4, 4); g.texSubImage2D(g.TEXTURE_2D, 2,"
          " 1, 1, 1, 1, g.RGBA, g.UNSIGNED_BYTE, new Uint8Array(4))",
       "1281"},
      {2, "var s = g.createTexture(); g.bindTexture(g.TEXTURE_2D_ARRAY, s);"
          " g.texStorage3D(g.TEXTURE_2D_ARRAY, 1, g.RGBA8, 4, 4, 2); g.texSubImage3D("
          "g.TEXTURE_2D_ARRAY, 0, 0, 0, 1, 4, 4, " + m + ", g.RGBA, g.UNSIGNED_BYTE,"
          " new Uint8Array(64))",
       "1281"},
  };
  for (int version : {1, 2}) {
    gl_page p;
    std::string setup = std::string("var g = el('c').getContext('") +
                        (version == 1 ? "webgl" : "webgl2") +
                        "'); var t; function fresh() { while (g.getError()) {} t = g.createTexture();"
                        " g.bindTexture(g.TEXTURE_2D, t); g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, 4, 4,"
                        " 0, g.RGBA, g.UNSIGNED_BYTE, null);" +
                        (version == 2 ? " var u = g.createTexture(); g.bindTexture(g.TEXTURE_3D, u);"
                                        " g.texImage3D(g.TEXTURE_3D, 0, g.RGBA, 4, 4, 4, 0, g.RGBA,"
                                        " g.UNSIGNED_BYTE, null);"
                                      : "") +
                        " return g.getError(); } g !== null";
    ASSERT_EQ(p.eval(setup.c_str()), "true");
    for (const call &c : calls) {
      if (c.version > version) continue;
      EXPECT_EQ(p.eval("fresh()"), "0");
      std::string expr = c.expr + "; g.getError()";
      EXPECT_EQ(p.eval(expr.c_str()), c.expected) << "webgl" << version << ": " << c.expr;
    }
  }
}

// A texture level is made zeroed, on the GPU, and one larger than the bound
// is refused with OUT_OF_MEMORY at once instead of taking a gigabyte.
TEST(WebGL, LevelsWithoutPixelsAreZeroedAndBounded) {
  KX_REQUIRE_GL();
  gl_page p;
  const row rows[] = {
      {"var g = el('c').getContext('webgl2'); var t = g.createTexture();"
       " g.bindTexture(g.TEXTURE_2D, t); g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, 16384, 16384, 0,"
       " g.RGBA, g.UNSIGNED_BYTE, null); g.getError()",
       "1285"},
      {"g.texStorage2D(g.TEXTURE_2D, 1, g.RGBA32F, 8192, 8192); g.getError()", "1285"},
      {"g.texImage3D(g.TEXTURE_3D, 0, g.RGBA, 1024, 1024, 1024, 0, g.RGBA, g.UNSIGNED_BYTE, null);"
       " g.getError()",
       "1285"},
      {"g.clearColor(1, 0, 0, 1); g.enable(g.SCISSOR_TEST); g.texImage2D(g.TEXTURE_2D, 0, g.RGBA,"
       " 8, 8, 0, g.RGBA, g.UNSIGNED_BYTE, null); var f = g.createFramebuffer();"
       " g.bindFramebuffer(g.FRAMEBUFFER, f); g.framebufferTexture2D(g.FRAMEBUFFER,"
       " g.COLOR_ATTACHMENT0, g.TEXTURE_2D, t, 0); px(g, 5, 5) + ' ' + g.getError() + ' '"
       " + g.isEnabled(g.SCISSOR_TEST) + ' ' + Array.from(g.getParameter(g.COLOR_CLEAR_VALUE))",
       "0,0,0,0 0 true 1,0,0,1"},
      {"var l = g.createTexture(); g.bindTexture(g.TEXTURE_2D, l); g.texImage2D(g.TEXTURE_2D, 0,"
       " g.LUMINANCE, 4, 4, 0, g.LUMINANCE, g.UNSIGNED_BYTE, null); g.getError()",
       "0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// Every method reads its arguments through one reader per kind: a missing
// argument, or one of the wrong kind, reads as that reader's empty value
// (0, a handle of no object, no location, no text, no bytes, no numbers),
// never as something the page did not give, and leaves no exception.
TEST(WebGL, MissingAndWrongArgumentsReadAsEmpty) {
  KX_REQUIRE_GL();
  gl_page p;
  const row rows[] = {
      {"var g = el('c').getContext('webgl2'); var pr = prog(g, '#version 300 es\\n"
       "in vec2 a; void main() { gl_Position = vec4(a, 0.0, 1.0); }', '#version 300 es\\n"
       "precision mediump float; uniform vec4 col; uniform B { vec4 x; }; out vec4 o;"
       " void main() { o = col + x; }'); g.getError()",
       "0"},
      // Text: a location, an index or nothing for a missing name.
      {"g.getAttribLocation(pr, 'a') + ' ' + g.getAttribLocation(pr)", "0 -1"},
      {"String(g.getUniformLocation(pr)) + ' ' + typeof g.getUniformLocation(pr, 'col')",
       "null object"},
      {"g.getUniformBlockIndex(pr, 'B') + ' ' + g.getUniformBlockIndex(pr)", "0 4294967295"},
      {"g.getFragDataLocation(pr, 'o') + ' ' + g.getFragDataLocation(pr)", "0 -1"},
      {"var bad = {toString: function () { throw new Error('no'); }};"
       " g.getAttribLocation(pr, bad) + ' ' + g.getFragDataLocation(pr, bad)",
       "-1 -1"},
      {"g.shaderSource(g.createShader(g.VERTEX_SHADER)); g.bindAttribLocation(pr, 0); g.getError()",
       "0"},
      // Handles: an object that is none names no GL object.
      {"var bb = g.createBuffer(); g.bindBuffer(g.ARRAY_BUFFER, bb);"
       " g.isBuffer({}) + ' ' + g.isBuffer(5) + ' ' + g.isBuffer() + ' ' + g.isBuffer(bb)",
       "false false false true"},
      // Locations: an object that is none names no uniform (GL ignores -1).
      {"g.uniform4f({}, 1, 2, 3, 4); g.uniform4fv(g.getUniformLocation(pr, 'col'));"
       " g.uniform4f(); g.getError()",
       "0"},
      // Fence syncs: an object that is none is no sync.
      {"g.isSync({}) + ' ' + g.isSync() + ' ' + (g.clientWaitSync({}, 0, 0) === g.WAIT_FAILED)",
       "false false true"},
      {"var fs = g.fenceSync(g.SYNC_GPU_COMMANDS_COMPLETE, 0); g.isSync(fs)", "true"},
      {"g.deleteSync({}); g.isSync(fs)", "true"},
      {"g.deleteSync(fs); g.isSync(fs)", "false"},
      // Bytes: no view, no upload.
      {"var b = g.createBuffer(); g.bindBuffer(g.ARRAY_BUFFER, b);"
       " g.bufferData(g.ARRAY_BUFFER, new Uint8Array([1, 2, 3, 4]), g.STATIC_DRAW);"
       " g.bufferSubData(g.ARRAY_BUFFER, 0, [9, 9]); g.bufferSubData(g.ARRAY_BUFFER, 0);"
       " var back = new Uint8Array(4); g.getBufferSubData(g.ARRAY_BUFFER, 0, back);"
       " g.getBufferSubData(g.ARRAY_BUFFER, 0); back.join()",
       "1,2,3,4"},
      {"g.bufferData(g.ARRAY_BUFFER, 'text', g.STATIC_DRAW);"
       " g.getBufferParameter(g.ARRAY_BUFFER, g.BUFFER_SIZE)",
       "0"},
      // Numbers: a missing sequence gives none (zeros), a short one what it
      // has.
      {"g.getError(); g.clearBufferfv(g.COLOR, 0, [1, 0, 0, 1]); px(g, 0, 0)", "255,0,0,255"},
      {"g.clearBufferfv(g.COLOR, 0); px(g, 0, 0)", "0,0,0,0"},
      {"g.clearBufferfv(g.COLOR, 0, [0, 1]); px(g, 0, 0)", "0,255,0,0"},
      {"g.clearBufferfv(g.COLOR, 0, 'xy'); px(g, 0, 0)", "0,0,0,0"},
      {"g.vertexAttribI4iv(3); g.drawBuffers(); g.invalidateFramebuffer(g.FRAMEBUFFER);"
       " g.getError()",
       "0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

}  // namespace
