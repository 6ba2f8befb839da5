// Canvas 2D call sequences: a small interpreter maps the bytes to calls on
// the 2D context of a canvas (paths, transforms, styles, text, images,
// pixel data, Path2D), with numbers that include NaN, the infinities and
// huge and negative values, and runs them as the page's script. Each call
// is wrapped so that an exception only ends that call. Each input's canvas
// and context are its own and are freed after it, as a page's dropped
// canvas is.
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"
#include "graphics/kx_graphics.h"

namespace {

kx_fuzz_js_page g_page;

// Argument kinds of a call: n number, s text, c colour or style, b boolean.
struct call {
  const char *name;
  const char *args;
};

const call kCalls[] = {
    {"fillRect", "nnnn"}, {"strokeRect", "nnnn"}, {"clearRect", "nnnn"}, {"beginPath", ""},
    {"closePath", ""}, {"moveTo", "nn"}, {"lineTo", "nn"}, {"quadraticCurveTo", "nnnn"},
    {"bezierCurveTo", "nnnnnn"}, {"arc", "nnnnnb"}, {"arcTo", "nnnnn"}, {"ellipse", "nnnnnnnb"},
    {"rect", "nnnn"}, {"roundRect", "nnnnn"}, {"fill", ""}, {"stroke", ""}, {"clip", ""},
    {"save", ""}, {"restore", ""}, {"translate", "nn"}, {"rotate", "n"}, {"scale", "nn"},
    {"transform", "nnnnnn"}, {"setTransform", "nnnnnn"}, {"resetTransform", ""},
    {"fillText", "snn"}, {"strokeText", "snnn"}, {"measureText", "s"}, {"getImageData", "nnnn"},
    {"createImageData", "nn"}, {"isPointInPath", "nn"}, {"isPointInStroke", "nn"},
    {"setLineDash", "L"}, {"reset", ""},
};

const char *const kProps[] = {"lineWidth", "globalAlpha", "shadowBlur", "shadowOffsetX",
                              "shadowOffsetY", "miterLimit", "lineDashOffset"};
const char *const kTextProps[] = {"font", "fillStyle", "strokeStyle", "globalCompositeOperation",
                                  "lineCap", "lineJoin", "textAlign", "textBaseline", "filter",
                                  "shadowColor", "direction", "letterSpacing"};
const char *const kTexts[] = {"10px sans-serif", "red", "rgba(0,0,255,.5)", "bold 99999px serif",
                              "xor", "round", "center", "blur(3px)", "#0f08", "", "hello \xc3\xa9",
                              "M0 0L10 10 Z", "M1e9 1e9 A1 1 0 1 1 -1e9 0", "copy", "hanging"};

// Each value is read from the bytes in a statement of its own, in the order
// the script text has them: the operands of one expression may be evaluated
// in any order (clang's and gcc's differ), and the replays built by gcc must
// run the script the fuzzer built by clang ran.
struct writer {
  kx_fuzz_bytes &in;
  std::string out;

  explicit writer(kx_fuzz_bytes &bytes) : in(bytes) {}

  std::string number() { return kx_fuzz_js_call_number(in); }
  std::string text() {
    uint8_t k = in.u8();
    if (k < 200) return kx_fuzz_js_string(kTexts[k % (sizeof kTexts / sizeof kTexts[0])]);
    return kx_fuzz_js_string(in.text(64));
  }
  std::string args(const char *kinds) {
    std::string a;
    for (const char *k = kinds; *k; k++) {
      if (!a.empty()) a += ",";
      if (*k == 'n') a += number();
      else if (*k == 's') a += text();
      else if (*k == 'b') a += in.u8() & 1 ? "true" : "false";
      else if (*k == 'L') {
        std::string first = number();
        a += "[" + first + "," + number() + "]";
      }
    }
    return a;
  }
  // One statement from the next bytes.
  void statement() {
    std::string s;
    uint8_t op = in.u8();
    size_t ncalls = sizeof kCalls / sizeof kCalls[0];
    if (op < 150) {
      const call &c = kCalls[op % ncalls];
      s = std::string("x.") + c.name + "(" + args(c.args) + ")";
    } else if (op < 175) {
      const char *prop = kProps[in.pick(sizeof kProps / sizeof kProps[0])];
      s = std::string("x.") + prop + "=" + number();
    } else if (op < 200) {
      const char *prop = kTextProps[in.pick(sizeof kTextProps / sizeof kTextProps[0])];
      s = std::string("x.") + prop + "=" + text();
    } else {
      switch (op % 8) {
        case 0: s = "x.drawImage(c," + args("nn") + ")"; break;
        case 1: s = "x.drawImage(c," + args("nnnnnnnn") + ")"; break;
        case 2: s = "x.putImageData(x.createImageData(4,4)," + args("nnnnnn") + ")"; break;
        case 3: {
          std::string g = in.u8() & 1 ? "x.createLinearGradient(" + args("nnnn") + ")"
                                      : "x.createRadialGradient(" + args("nnnnnn") + ")";
          std::string offset = number();
          s = "var g=" + g + ";g.addColorStop(" + offset + "," + text() + ");x.fillStyle=g";
          break;
        }
        case 4: s = "x.fillStyle=x.createPattern(c," + text() + ")"; break;
        case 5: s = "x.fill(new Path2D(" + text() + "))"; break;
        case 6: s = "x.setTransform(new DOMMatrix([" + args("nnnnnn") + "]))"; break;
        default: {
          const char *side = in.u8() & 1 ? "width" : "height";
          s = std::string("c.") + side + "=" + number();
          break;
        }
      }
    }
    out += "try{" + s + "}catch(e){}\n";
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  g_setenv("FONTCONFIG_FILE", KX_FUZZ_FONTCONFIG, FALSE);
  kx_graphics_init();
  if (!kx_fuzz_js_page_open(&g_page, "<p>canvas</p>", "http://fuzz.test/", 1))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  kx_fuzz_bytes in(data, size);
  writer w(in);
  // A fresh canvas for each input, so that no input sees another's state;
  // everything the input made is the function's own and is dropped with it.
  w.out = "(function(){var c=document.createElement('canvas');c.width=40;c.height=30;"
          "var x=c.getContext('2d'),g;\n";
  for (int i = 0; i < 200 && !in.empty(); i++) w.statement();
  w.out += "})();";
  kx_fuzz_js_run(&g_page, w.out.c_str());
  // The dropped canvas goes as a page's frame would free it.
  kx_js_collect_detached(g_page.js);
  JS_RunGC(JS_GetRuntime(g_page.js->context));
  return 0;
}
