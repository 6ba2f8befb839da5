// WebGL with the page around it: texture uploads from img elements fetched
// from loopback servers (one of the document's origin, one of another), the
// permission prompt answered through its test seam and remembered per
// origin, and a page closed while its prompt is open.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "graphics/webgl_internal.h"
#include "net/kx_net.h"
#include "resources/kx_resources.h"
#include "tests/graphics/canvas_page.h"
#include "tests/graphics/gl_env.h"
#include "tests/support/http_server.h"

namespace {

cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append((const char *)data, length);
  return CAIRO_STATUS_SUCCESS;
}

// A 2 x 2 PNG: the top row red, the bottom row green, all opaque.
std::string two_row_png(void) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 2, 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_rectangle(cr, 0, 1, 2, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, append_bytes, &out);
  cairo_surface_destroy(s);
  return out;
}

void serve_png(kx_test_http *srv, const std::string &png) {
  static const char *const headers[] = {"Content-Type: image/png", NULL};
  kx_test_http_reply r = {};
  r.headers = headers;
  r.body = png.data();
  r.body_len = png.size();
  kx_test_http_route(srv, "/pic.png", &r);
}

void set_document_url(kx_js *js, const std::string &url) {
  g_free(js->document_url);
  js->document_url = g_strdup(url.c_str());
}

// Runs the main loop and the frame tick until `condition` is "true" (at
// most 20 s).
bool run_until(kx_canvas_page &p, const char *condition) {
  int64_t guard = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (p.eval(condition) != "true") {
    if (g_get_monotonic_time() > guard) return false;
    g_main_context_iteration(NULL, FALSE);
    kx_js_run_animation_frame(p.js());
    g_usleep(500);
  }
  return true;
}

const char k_img_page[] =
    "<!DOCTYPE html><body><canvas id=c width=64 height=64></canvas>"
    "<img id=same><img id=other><img id=moved><img id=cors crossorigin></body>";

// A textured quad over the whole canvas; px(X, Y) reads one pixel in GL
// order (bottom row first).
const char k_quad[] =
    "var gl = el('c').getContext('webgl');"
    "function px(X, Y) { var b = new Uint8Array(4);"
    "  gl.readPixels(X, Y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, b); return Array.from(b).join(); }"
    "function shader(type, text) { var h = gl.createShader(type); gl.shaderSource(h, text);"
    "  gl.compileShader(h); return h; }"
    "var P = gl.createProgram();"
    "gl.attachShader(P, shader(gl.VERTEX_SHADER, 'attribute vec2 a; varying vec2 uv;"
    " void main() { uv = a * 0.5 + 0.5; gl_Position = vec4(a, 0.0, 1.0); }'));"
    "gl.attachShader(P, shader(gl.FRAGMENT_SHADER, 'precision mediump float; varying vec2 uv;"
    " uniform sampler2D s; void main() { gl_FragColor = texture2D(s, uv); }'));"
    "gl.linkProgram(P); gl.useProgram(P);"
    "var b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b);"
    "gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1,-1, 1,-1, -1,1, 1,1]), gl.STATIC_DRAW);"
    "gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);"
    "var t = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, t);"
    "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);"
    "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);"
    "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);"
    "gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);"
    "function quad() { gl.clearColor(0, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
    "  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4); return px(10, 10) + ' ' + px(10, 54); }"
    "function upload(id) { try { gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA,"
    "  gl.UNSIGNED_BYTE, el(id)); return 'uploaded' } catch (e) { return e.name } }";

// An img of the document's origin (A, 127.0.0.1) is a texture source: its
// top row lands in texture row 0 (GL's bottom) without the flip. One of
// another origin (B, 127.0.0.2) throws SecurityError and leaves the
// texture; so does one asked for at A that A redirects to B, and a bitmap
// or a 2D canvas made from it, since origin-clean follows the final
// response. An img that asked for CORS and got B's consent is uploaded.
TEST(WebGLPages, ImgElementsAsTextureSources) {
  KX_REQUIRE_GL();
  kx_net_init();
  kx_config_mut()->images_enabled = 1;
  kx_config_mut()->max_redirects = 10;
  kx_test_http *home = kx_test_http_start(NULL);
  kx_test_http_opts opts = {};
  opts.host = "127.0.0.2";
  kx_test_http *elsewhere = kx_test_http_start(&opts);
  ASSERT_NE(home, nullptr);
  ASSERT_NE(elsewhere, nullptr);
  std::string png = two_row_png();
  serve_png(home, png);
  serve_png(elsewhere, png);
  static const char *const cors_headers[] = {"Content-Type: image/png",
                                             "Access-Control-Allow-Origin: *", NULL};
  kx_test_http_reply cors = {};
  cors.headers = cors_headers;
  cors.body = png.data();
  cors.body_len = png.size();
  kx_test_http_route(elsewhere, "/cors.png", &cors);
  std::string home_base = kx_test_http_base_url(home);
  std::string other_base = kx_test_http_base_url(elsewhere);
  std::string to_pic = other_base + "/pic.png", to_cors = other_base + "/cors.png";
  kx_test_http_reply redirect = {};
  redirect.location = to_pic.c_str();
  kx_test_http_route(home, "/to-b", &redirect);
  redirect.location = to_cors.c_str();
  kx_test_http_route(home, "/to-b-cors", &redirect);
  {
    kx_canvas_page p(k_img_page);
    kx_image_cache *cache = kx_image_cache_new();
    kx_js_set_image_cache(p.js(), cache);
    set_document_url(p.js(), home_base + "/page.html");
    kx_webgl_permission_set(home_base.c_str(), 1);
    p.eval(k_quad);
    ASSERT_EQ(p.eval("gl !== null"), "true");
    std::string load = "['same', 'other', 'moved', 'cors'].forEach(function (id) {"
                       " el(id).addEventListener('load', function () { L.push(id); }); });"
                       "el('same').src = '" + home_base + "/pic.png';"
                       "el('other').src = '" + other_base + "/pic.png';"
                       "el('moved').src = '" + home_base + "/to-b';"
                       "el('cors').src = '" + home_base + "/to-b-cors'; 0";
    EXPECT_EQ(p.eval(load.c_str()), "0");
    ASSERT_TRUE(run_until(p, "L.length == 4"));
    EXPECT_EQ(p.eval("upload('same')"), "uploaded");
    EXPECT_EQ(p.eval("quad()"), "255,0,0,255 0,255,0,255");
    EXPECT_EQ(p.eval("gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true); upload('same') + ' ' + quad()"),
              "uploaded 0,255,0,255 255,0,0,255");
    EXPECT_EQ(p.eval("upload('other')"), "SecurityError");
    EXPECT_EQ(p.eval("quad()"), "0,255,0,255 255,0,0,255");
    EXPECT_EQ(p.eval("gl.getError()"), "0");
    EXPECT_EQ(p.eval("upload('moved') + ' ' + quad()"), "SecurityError 0,255,0,255 255,0,0,255");
    EXPECT_EQ(p.eval("var B; createImageBitmap(el('moved')).then(function (b) { B = b; }); 0"), "0");
    ASSERT_TRUE(run_until(p, "B !== undefined"));
    EXPECT_EQ(p.eval("try { gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, B);"
                     " 'uploaded' } catch (e) { e.name }"),
              "SecurityError");
    EXPECT_EQ(p.eval("var o = new OffscreenCanvas(2, 2); o.getContext('2d').drawImage(el('moved'),"
                     " 0, 0); try { gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA,"
                     " gl.UNSIGNED_BYTE, o); 'uploaded' } catch (e) { e.name }"),
              "SecurityError");
    EXPECT_EQ(p.eval("gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false); upload('cors') + ' ' + quad()"),
              "uploaded 255,0,0,255 0,255,0,255");
    kx_js_set_image_cache(p.js(), nullptr);
    kx_image_cache_free(cache);
  }
  kx_test_http_stop(home);
  kx_test_http_stop(elsewhere);
  kx_net_shutdown();
}

// An img asked for at A whose redirects go out to B (127.0.0.2) or to a
// third origin C (127.0.0.3) and come back to A is no texture source: the
// other origin chose the pixels. A redirect within A is.
TEST(WebGLPages, ChainsThroughAnotherOriginAreNoTextureSources) {
  KX_REQUIRE_GL();
  kx_net_init();
  kx_config_mut()->images_enabled = 1;
  kx_config_mut()->max_redirects = 10;
  kx_test_http *home = kx_test_http_start(NULL);
  kx_test_http_opts opts = {};
  opts.host = "127.0.0.2";
  kx_test_http *b = kx_test_http_start(&opts);
  opts.host = "127.0.0.3";
  kx_test_http *c = kx_test_http_start(&opts);
  ASSERT_NE(home, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  serve_png(home, two_row_png());
  std::string home_base = kx_test_http_base_url(home);
  std::string back = home_base + "/pic.png";
  kx_test_http_reply hop = {};
  hop.location = back.c_str();
  kx_test_http_route(b, "/back", &hop);
  kx_test_http_route(c, "/back", &hop);
  kx_test_http_route(home, "/within", &hop);
  std::string via_b = std::string(kx_test_http_base_url(b)) + "/back";
  std::string via_c = std::string(kx_test_http_base_url(c)) + "/back";
  hop.location = via_b.c_str();
  kx_test_http_route(home, "/via-b", &hop);
  hop.location = via_c.c_str();
  kx_test_http_route(home, "/via-c", &hop);
  {
    kx_canvas_page p("<!DOCTYPE html><body><canvas id=c width=64 height=64></canvas>"
                     "<img id=b><img id=cc><img id=within></body>");
    kx_image_cache *cache = kx_image_cache_new();
    kx_js_set_image_cache(p.js(), cache);
    set_document_url(p.js(), home_base + "/page.html");
    kx_webgl_permission_set(home_base.c_str(), 1);
    p.eval(k_quad);
    ASSERT_EQ(p.eval("gl !== null"), "true");
    std::string load = "['b', 'cc', 'within'].forEach(function (id) {"
                       " el(id).addEventListener('load', function () { L.push(id); }); });"
                       "el('b').src = '" + home_base + "/via-b';"
                       "el('cc').src = '" + home_base + "/via-c';"
                       "el('within').src = '" + home_base + "/within'; 0";
    EXPECT_EQ(p.eval(load.c_str()), "0");
    ASSERT_TRUE(run_until(p, "L.length == 3"));
    EXPECT_EQ(p.eval("upload('within') + ' ' + quad()"), "uploaded 255,0,0,255 0,255,0,255");
    EXPECT_EQ(p.eval("gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true); upload('b') + ' ' + quad()"),
              "SecurityError 255,0,0,255 0,255,0,255");
    EXPECT_EQ(p.eval("upload('cc') + ' ' + quad()"), "SecurityError 255,0,0,255 0,255,0,255");
    kx_js_set_image_cache(p.js(), nullptr);
    kx_image_cache_free(cache);
  }
  kx_test_http_stop(home);
  kx_test_http_stop(b);
  kx_test_http_stop(c);
  kx_net_shutdown();
}

// ---------------------------------------------------------------------------
// The permission prompt
// ---------------------------------------------------------------------------

struct prompt_log {
  std::vector<std::string> messages;
  std::vector<int> answers;  // given in order, one per dialog
  size_t next = 0;
  // Run before the answer of the first dialog (a tab closing meanwhile).
  void (*before_answer)(prompt_log *log) = nullptr;
  kx_canvas_page *page = nullptr;
};

struct pending_answer {
  prompt_log *log;
  void *dialog;
  int answer;
};

gboolean answer_dialog(gpointer data) {
  pending_answer *a = static_cast<pending_answer *>(data);
  if (a->log->before_answer) {
    a->log->before_answer(a->log);
    a->log->before_answer = nullptr;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_dialog_response(GTK_DIALOG(a->dialog), a->answer);
  G_GNUC_END_IGNORE_DEPRECATIONS
  delete a;
  return G_SOURCE_REMOVE;
}

void on_prompt(void *dialog, const char *message, void *user_data) {
  prompt_log *log = static_cast<prompt_log *>(user_data);
  log->messages.push_back(message);
  int answer = log->next < log->answers.size() ? log->answers[log->next] : 0;
  log->next++;
  g_idle_add(answer_dialog, new pending_answer{log, dialog, answer});
}

std::string joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

const char k_two_canvases[] =
    "<!DOCTYPE html><body><canvas id=c width=8 height=8></canvas>"
    "<canvas id=k width=8 height=8></canvas></body>";

// Each origin is asked once: "Allow" then "Enable WebGL" gives the context,
// "Block" or "Cancel" in the confirmation gives null; either answer stands
// for the origin's later calls, which show no dialog. An origin blocked
// beforehand is never asked.
TEST(WebGLPages, PermissionPromptAnsweredAndRemembered) {
  KX_REQUIRE_GL();
  kx_config_mut()->webgl_enabled = 1;  // nothing to switch on and save
  kx_webgl_permission_set("http://blocked-before.test", 0);
  struct Case {
    const char *url;
    std::vector<int> answers;
    const char *first, *second;  // a context came: the first call, then a later one
    const char *dialogs;
  };
  const Case cases[] = {
      {"http://allow.test/a", {1, 1}, "true", "true",
       "Allow WebGL for http://allow.test?|Are you sure?"},
      {"http://block.test/a", {0}, "false", "false", "Allow WebGL for http://block.test?"},
      {"http://cancel.test:8080/a", {1, 0}, "false", "false",
       "Allow WebGL for http://cancel.test:8080?|Are you sure?"},
      {"http://blocked-before.test/a", {}, "false", "false", ""},
  };
  for (const Case &c : cases) {
    prompt_log log;
    log.answers = c.answers;
    kx_webgl_set_prompt_observer_for_testing(on_prompt, &log);
    kx_canvas_page p(k_two_canvases);
    set_document_url(p.js(), c.url);
    EXPECT_EQ(p.eval("el('c').getContext('webgl') !== null"), c.first) << c.url;
    EXPECT_EQ(joined(log.messages), c.dialogs) << c.url;
    log.messages.clear();
    EXPECT_EQ(p.eval("el('k').getContext('webgl') !== null"), c.second) << c.url;
    EXPECT_TRUE(log.messages.empty()) << c.url;
    kx_webgl_set_prompt_observer_for_testing(nullptr, nullptr);
  }
}

// The tab closes while its page waits in the prompt: the script context is
// freed and the document with it. The answer that follows makes no context
// for the gone page and is not kept, so the origin is asked again later.
void close_the_tab(prompt_log *log) {
  kx_canvas_page *p = log->page;
  kx_js_free(p->page->js);
  p->page->js = nullptr;
  kx_node_free(p->doc);
  p->doc = nullptr;
}

TEST(WebGLPages, PageClosedDuringThePrompt) {
  KX_REQUIRE_GL();
  kx_config_mut()->webgl_enabled = 1;
  prompt_log log;
  log.answers = {1, 1};
  log.before_answer = close_the_tab;
  kx_webgl_set_prompt_observer_for_testing(on_prompt, &log);
  {
    kx_canvas_page p(k_two_canvases);
    log.page = &p;
    set_document_url(p.js(), "http://closing.test/a");
    kx_js *js = p.js();
    char *out = kx_js_eval_source(
        js, "var g = el('c').getContext('webgl'); L.push(String(g), String(el('k'))); for (;;) {}",
        nullptr);
    EXPECT_STREQ(out, "error: InternalError: interrupted");
    g_free(out);
    EXPECT_EQ(joined(log.messages), "Allow WebGL for http://closing.test?");
  }
  // The closed page's context goes from the main loop.
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  log.messages.clear();
  log.answers = {0};
  log.next = 0;
  {
    kx_canvas_page p(k_two_canvases);
    set_document_url(p.js(), "http://closing.test/b");
    EXPECT_EQ(p.eval("String(el('c').getContext('webgl'))"), "null");
    EXPECT_EQ(joined(log.messages), "Allow WebGL for http://closing.test?");
  }
  kx_webgl_set_prompt_observer_for_testing(nullptr, nullptr);
}

}  // namespace
