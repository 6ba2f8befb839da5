// The engine class table. The engine counts class ids per runtime, so an id
// taken in one runtime can name another class in the next one. Every id is
// therefore taken once per process, all together and in table order, and
// every class is registered with every runtime; each runtime's own counter
// is moved past the table so that no id asked for later repeats one of ours.
#include "script/script_internal.h"

static const char *const k_class_names[KX_JS_CLASS_COUNT] = {
    "Element", "CSSStyleDeclaration", "DOMTokenList", "Storage",
    "ImageBitmap", "WebSocket", "Path2D", "DOMStringMap",
    "MutationObserver", "NodeList", "NamedNodeMap",
};

// Taken and defined once per process (see above), before or while the first
// runtime is made, then only read; runtimes are made on the thread that
// owns the pages, so no lock. No page state lives here.
static JSClassID g_class_ids[KX_JS_CLASS_COUNT];
static JSClassDef g_class_defs[KX_JS_CLASS_COUNT];
static int g_class_ids_taken = 0;

JSClassID kx_js_class_id(int32_t slot) {
  if (slot < 0 || slot >= KX_JS_CLASS_COUNT) return 0;
  return g_class_ids[slot];
}

const char *kx_js_class_name(int32_t slot) {
  if (slot < 0 || slot >= KX_JS_CLASS_COUNT) return NULL;
  return k_class_names[slot];
}

int kx_js_class_define(int32_t slot, const JSClassDef *def) {
  if (slot < 0 || slot >= KX_JS_CLASS_COUNT || !def) return 0;
  g_class_defs[slot] = *def;
  g_class_defs[slot].class_name = k_class_names[slot];
  return 1;
}

int js_classes_register(JSRuntime *rt) {
  if (!g_class_ids_taken) {
    for (int slot = 0; slot < KX_JS_CLASS_COUNT; slot++) {
      g_class_ids[slot] = 0;
      JS_NewClassID(rt, &g_class_ids[slot]);
    }
    g_class_ids_taken = 1;
  }
  JSClassID highest = 0;
  for (int slot = 0; slot < KX_JS_CLASS_COUNT; slot++)
    if (g_class_ids[slot] > highest) highest = g_class_ids[slot];
  for (;;) {
    JSClassID probe = 0;
    if (JS_NewClassID(rt, &probe) > highest) break;
  }
  for (int slot = 0; slot < KX_JS_CLASS_COUNT; slot++) {
    JSClassDef def = g_class_defs[slot];
    def.class_name = k_class_names[slot];
    if (JS_NewClass(rt, g_class_ids[slot], &def) < 0) return 0;
  }
  return 1;
}
