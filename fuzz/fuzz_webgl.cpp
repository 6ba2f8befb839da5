// WebGL call sequences: a small interpreter maps the bytes to calls on a
// WebGL 1 or 2 context (buffers, textures and their uploads, framebuffers,
// renderbuffers, shaders, vertex state, draws, pixel reads), with enums
// mostly from the valid set and numbers that include NaN, the infinities
// and huge and negative values. Needs a display: a virtual X server is
// started when there is none (Mesa's software renderer draws); when none
// can be had, the program says so and fails before any input.
//
// The two contexts (and their canvas, program and image source) are made
// once per process: making one, and compiling and linking its program,
// took most of each input's time. Before each input the context is put
// back as a fresh one starts (the previous input's buffers, textures,
// framebuffers and renderbuffers deleted, every binding and unit cleared,
// the capabilities, pixel-store, blend, viewport, scissor and vertex
// attribute state at their defaults, the errors read and the drawing
// buffer cleared), and the input makes its own objects.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"
#include "graphics/kx_graphics.h"
#include "tests/support/xvfb.h"

namespace {

kx_fuzz_js_page g_page;

const unsigned kEnums[] = {
    0x8892, 0x8893, 0x0DE1, 0x1908, 0x1907, 0x1401, 0x1406, 0x1403, 4,      0,      1,
    0x8D40, 0x8D41, 0x8CE0, 0x88E4, 0x2801, 0x2800, 0x2601, 0x2600, 0x81A5, 0x8056, 0x4000,
    0x100,  0x0CF5, 0x0D05, 0x9240, 0x8513, 0x8515, 0x0BE2, 0x0B71, 0x0C11, 0x1909, 0x1906,
    0x8363, 0x8229, 0x1903, 0x806F, 0x8058, 0x8A11, 0x88EB, 0x88EC, 0x8F36, 0x8C1A, 0x8CA8,
    0x8CA9, 0x1404, 0x140B, 0x8D20, 0x8D00, 0x2802, 0x2901, 0x812F, 0x9241, 0x8B31, 0x8B30};

struct call {
  const char *name;
  // e enum, n number, i small index, B buffer, T texture, F framebuffer,
  // R renderbuffer, P program, U uniform location, A typed array, X pixels
  // or null, b boolean.
  const char *args;
};

const call kCalls[] = {
    {"bindBuffer", "eB"}, {"bufferData", "eAe"}, {"bufferData", "ene"}, {"bufferSubData", "enA"},
    {"bindTexture", "eT"}, {"activeTexture", "n"}, {"texParameteri", "eee"},
    {"texImage2D", "eneinneeX"}, {"texSubImage2D", "ennnnneeX"}, {"texImage2D", "eeeeC"},
    {"generateMipmap", "e"}, {"pixelStorei", "en"}, {"bindFramebuffer", "eF"},
    {"framebufferTexture2D", "eeeTn"}, {"framebufferRenderbuffer", "eeeR"},
    {"bindRenderbuffer", "eR"}, {"renderbufferStorage", "eenn"}, {"checkFramebufferStatus", "e"},
    {"useProgram", "P"}, {"enableVertexAttribArray", "i"}, {"disableVertexAttribArray", "i"},
    {"vertexAttribPointer", "ineben"}, {"vertexAttrib4f", "innnn"}, {"drawArrays", "enn"},
    {"drawElements", "enen"}, {"viewport", "nnnn"}, {"scissor", "nnnn"}, {"clearColor", "nnnn"},
    {"clear", "e"}, {"readPixels", "nnnneeX"}, {"uniform4f", "Unnnn"}, {"uniform1i", "Un"},
    {"uniformMatrix4fv", "UbA"}, {"enable", "e"}, {"disable", "e"}, {"blendFunc", "ee"},
    {"lineWidth", "n"}, {"getParameter", "e"}, {"getError", ""}, {"copyTexImage2D", "eneinnnn"},
    {"copyTexSubImage2D", "ennnnnnn"}, {"deleteTexture", "T"}, {"deleteBuffer", "B"},
    {"deleteFramebuffer", "F"}, {"getBufferParameter", "ee"}, {"getTexParameter", "ee"},
    {"texStorage2D", "ennnn"}, {"texImage3D", "eneinnnneeX"}, {"texSubImage3D", "ennnnnnneeX"},
    {"drawArraysInstanced", "ennn"}, {"blitFramebuffer", "nnnnnnnnee"},
    {"copyBufferSubData", "eennn"}, {"getBufferSubData", "enAnn"}, {"bindBufferBase", "eiB"},
    {"drawBuffers", "L"}, {"readBuffer", "e"}, {"invalidateFramebuffer", "eL"},
    {"clearBufferfv", "eiA"}, {"vertexAttribDivisor", "in"},
};

// Each value is read from the bytes in a statement of its own, in the order
// the script text has them: the operands of one expression may be evaluated
// in any order (clang's and gcc's differ), and the replays built by gcc must
// run the script the fuzzer built by clang ran.
struct writer {
  kx_fuzz_bytes &in;
  std::string out;

  explicit writer(kx_fuzz_bytes &bytes) : in(bytes) {}

  std::string number() { return kx_fuzz_js_call_number(in); }
  std::string pool(const char *name) { return std::string(name) + "[" + std::to_string(in.pick(3)) + "]"; }
  std::string array() {
    static const char *const kTypes[] = {"Float32Array", "Uint8Array", "Uint16Array", "Int32Array"};
    const char *type = kTypes[in.pick(4)];
    int count = in.u8();
    count *= in.u8() % 4 + 1;
    return std::string("new ") + type + "(" + std::to_string(count) + ")";
  }
  std::string arg(char k) {
    switch (k) {
      case 'e': {
        uint8_t b = in.u8();
        return b < 230 ? std::to_string(kEnums[b % (sizeof kEnums / sizeof kEnums[0])]) : number();
      }
      case 'n': return number();
      case 'i': return std::to_string(in.pick(8));
      case 'b': return in.u8() & 1 ? "true" : "false";
      case 'B': return pool("Bs");
      case 'T': return pool("Ts");
      case 'F': return in.u8() < 64 ? "null" : pool("Fs");
      case 'R': return pool("Rs");
      case 'P': return in.u8() < 32 ? "null" : "P";
      case 'U': return in.u8() & 1 ? "Ucol" : "Umat";
      case 'A': return array();
      case 'X': return in.u8() < 64 ? "null" : array();
      case 'C': {
        if (in.u8() & 1) return "c2";
        int width = in.pick(9);
        return "new ImageData(" + std::to_string(width) + "," + std::to_string(in.pick(9)) + ")";
      }
      case 'L': {
        std::string first = arg('e');
        return "[" + first + "," + arg('e') + "]";
      }
    }
    return "0";
  }
  void statement() {
    const call &c = kCalls[in.pick(sizeof kCalls / sizeof kCalls[0])];
    std::string s = std::string("g.") + c.name + "(";
    for (const char *k = c.args; *k; k++) s += (k == c.args ? "" : ",") + arg(*k);
    s += ")";
    out += "try{" + s + "}catch(e){}\n";
  }
};

// Defined once: fzGL(which) gives the context of that kind with its
// program (made on first use), put back to its starting state.
const char kSetup[] =
    "var fzGLs={};"
    "function fzTry(f){try{f()}catch(e){}}"
    "function fzGL(which){var o=fzGLs[which];"
    "if(!o){var c=document.createElement('canvas');c.width=16;c.height=16;"
    "var c2=document.createElement('canvas');c2.width=3;c2.height=5;c2.getContext('2d').fillRect(0,0,2,2);"
    "var g=c.getContext(which);if(!g)return null;"
    "var P=g.createProgram();[[g.VERTEX_SHADER,'attribute vec4 a;uniform mat4 m;void main(){gl_Position=m*a;gl_PointSize=2.0;}'],"
    "[g.FRAGMENT_SHADER,'precision mediump float;uniform vec4 col;uniform sampler2D t;"
    "void main(){gl_FragColor=col+texture2D(t,vec2(.5));}']].forEach(function(s){"
    "var h=g.createShader(s[0]);g.shaderSource(h,s[1]);g.compileShader(h);g.attachShader(P,h)});"
    "g.linkProgram(P);"
    "o=fzGLs[which]={c:c,c2:c2,g:g,P:P,w2:which=='webgl2',Ucol:g.getUniformLocation(P,'col'),"
    "Umat:g.getUniformLocation(P,'m'),attribs:g.getParameter(g.MAX_VERTEX_ATTRIBS)|0,"
    "units:g.getParameter(g.MAX_COMBINED_TEXTURE_IMAGE_UNITS)|0,made:null}}"
    "fzReset(o);return o}"
    "function fzReset(o){var g=o.g,w2=o.w2,i,n=0;"
    "if(o.made){o.made.B.forEach(function(x){x&&g.deleteBuffer(x)});o.made.T.forEach(function(x){x&&g.deleteTexture(x)});"
    "o.made.F.forEach(function(x){x&&g.deleteFramebuffer(x)});o.made.R.forEach(function(x){x&&g.deleteRenderbuffer(x)});o.made=null}"
    "fzTry(function(){g.bindBuffer(g.ARRAY_BUFFER,null);g.bindBuffer(g.ELEMENT_ARRAY_BUFFER,null)});"
    "for(i=0;i<o.units&&i<32;i++)fzTry(function(){g.activeTexture(g.TEXTURE0+i);g.bindTexture(g.TEXTURE_2D,null);"
    "g.bindTexture(g.TEXTURE_CUBE_MAP,null);if(w2){g.bindTexture(g.TEXTURE_3D,null);g.bindTexture(g.TEXTURE_2D_ARRAY,null)}});"
    "fzTry(function(){g.activeTexture(g.TEXTURE0)});"
    "fzTry(function(){g.bindFramebuffer(g.FRAMEBUFFER,null);g.bindRenderbuffer(g.RENDERBUFFER,null)});"
    "if(w2){fzTry(function(){[g.COPY_READ_BUFFER,g.COPY_WRITE_BUFFER,g.PIXEL_PACK_BUFFER,g.PIXEL_UNPACK_BUFFER,"
    "g.UNIFORM_BUFFER,g.TRANSFORM_FEEDBACK_BUFFER].forEach(function(t){g.bindBuffer(t,null)})});"
    "for(i=0;i<8;i++)fzTry(function(){g.bindBufferBase(g.UNIFORM_BUFFER,i,null);g.bindBufferBase(g.TRANSFORM_FEEDBACK_BUFFER,i,null)});"
    "fzTry(function(){g.readBuffer(g.BACK);g.drawBuffers([g.BACK])})}"
    "for(i=0;i<o.attribs&&i<64;i++)fzTry(function(){g.disableVertexAttribArray(i);g.vertexAttrib4f(i,0,0,0,1);"
    "if(w2)g.vertexAttribDivisor(i,0)});"
    "fzTry(function(){[g.BLEND,g.CULL_FACE,g.DEPTH_TEST,g.POLYGON_OFFSET_FILL,g.SAMPLE_ALPHA_TO_COVERAGE,"
    "g.SAMPLE_COVERAGE,g.SCISSOR_TEST,g.STENCIL_TEST].forEach(function(c){g.disable(c)});g.enable(g.DITHER);"
    "if(w2)g.disable(g.RASTERIZER_DISCARD)});"
    "fzTry(function(){g.blendFunc(g.ONE,g.ZERO);g.lineWidth(1);g.viewport(0,0,16,16);g.scissor(0,0,16,16);"
    "g.clearColor(0,0,0,0)});"
    "fzTry(function(){g.pixelStorei(g.UNPACK_ALIGNMENT,4);g.pixelStorei(g.PACK_ALIGNMENT,4);"
    "g.pixelStorei(g.UNPACK_FLIP_Y_WEBGL,false);g.pixelStorei(g.UNPACK_PREMULTIPLY_ALPHA_WEBGL,false);"
    "g.pixelStorei(g.UNPACK_COLORSPACE_CONVERSION_WEBGL,g.BROWSER_DEFAULT_WEBGL)});"
    "if(w2)fzTry(function(){[g.UNPACK_ROW_LENGTH,g.UNPACK_IMAGE_HEIGHT,g.UNPACK_SKIP_PIXELS,g.UNPACK_SKIP_ROWS,"
    "g.UNPACK_SKIP_IMAGES,g.PACK_ROW_LENGTH,g.PACK_SKIP_PIXELS,g.PACK_SKIP_ROWS].forEach(function(p){g.pixelStorei(p,0)})});"
    "fzTry(function(){g.useProgram(o.P);g.uniform4f(o.Ucol,0,0,0,0);g.uniformMatrix4fv(o.Umat,false,new Float32Array(16))});"
    "fzTry(function(){g.clear(g.COLOR_BUFFER_BIT|g.DEPTH_BUFFER_BIT|g.STENCIL_BUFFER_BIT)});"
    "while(g.getError()!=g.NO_ERROR&&n++<32){}}";

// One input's calls run on the context, with objects of its own.
const char kPrelude[] =
    "(function(){var o=fzGL(WHICH);if(!o)return;"
    "var g=o.g,c2=o.c2,P=o.P,Ucol=o.Ucol,Umat=o.Umat;"
    "var Bs=[g.createBuffer(),g.createBuffer(),null],Ts=[g.createTexture(),g.createTexture(),null],"
    "Fs=[g.createFramebuffer(),g.createFramebuffer(),null],Rs=[g.createRenderbuffer(),null,null];"
    "o.made={B:Bs,T:Ts,F:Fs,R:Rs};\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  // Mesa's software renderer draws on the calling thread rather than in
  // pools of threads of its own, and keeps no shader cache thread: those
  // threads would still run when the process exits (nothing ends them),
  // where the leak checker's scan, which stops and reads every thread, has
  // crashed with them. Only GL's own threads go; the checker still sees
  // everything of ours.
  g_setenv("LP_NUM_THREADS", "0", FALSE);
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", FALSE);
  g_setenv("GSK_RENDERER", "cairo", TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  const char *display = g_getenv("DISPLAY");
  int have = (display && *display) || kx_xvfb_test::start("640x480x24");
  int have_gl = have && gtk_init_check();
  kx_graphics_init();
  kx_webgl_permission_set("http://fuzz.test", 1);
  if (!kx_fuzz_js_page_open(&g_page, "<p>gl</p>", "http://fuzz.test/", 1)) abort();
  kx_fuzz_js_run(&g_page, kSetup);
  // Without a display, or on one that gives no OpenGL ES context, every
  // input would end at once: the replay would pass having run nothing and
  // the fuzzer would find nothing. Both stop here instead.
  if (have_gl) {
    char *made = kx_js_eval_source(
        g_page.js, "!!fzGL('webgl')", "fuzz");
    have_gl = made && strcmp(made, "true") == 0;
    g_free(made);
  }
  if (!have_gl) {
    fprintf(stderr,
            "fuzz_webgl: needs a display with OpenGL ES (DISPLAY, or Xvfb to start one); "
            "found none, so nothing was run\n");
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  kx_fuzz_bytes in(data, size);
  std::string prelude = kPrelude;
  prelude.replace(prelude.find("WHICH"), 5, in.u8() & 1 ? "'webgl2'" : "'webgl'");
  writer w(in);
  w.out = prelude;
  for (int i = 0; i < 100 && !in.empty(); i++) w.statement();
  w.out += "g.finish();})();";
  kx_fuzz_js_run(&g_page, w.out.c_str());
  // What the input dropped goes as a page's frame would free it; its
  // objects are deleted when the next input puts the context back.
  kx_js_collect_detached(g_page.js);
  JS_RunGC(JS_GetRuntime(g_page.js->context));
  return 0;
}
