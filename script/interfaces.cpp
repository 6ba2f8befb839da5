// XMLSerializer and the instanceof checks of the interface constructors.
// Every node is one script class, so `x instanceof HTMLDivElement` and the
// like answer from the node's kind and element name.
#include <string.h>

#include "script/script_internal.h"

namespace {

enum kx_instof_kind {
  KX_INSTOF_TAGS = 0,            // an element named in the row's tag list
  KX_INSTOF_FRAGMENT = 1,        // a node with the fragment flag
  KX_INSTOF_TEXT = 2,            // a text node
  KX_INSTOF_COMMENT = 3,         // a comment node
  KX_INSTOF_CHARACTER_DATA = 4,  // a text or comment node
};

struct kx_instof_row {
  const char *name;
  const char *tags;  // space-separated lower-case names (KX_INSTOF_TAGS only)
  kx_instof_kind kind;
};

const kx_instof_row kx_instof_table[] = {
    {"HTMLAnchorElement", "a", KX_INSTOF_TAGS},
    {"HTMLAreaElement", "area", KX_INSTOF_TAGS},
    {"HTMLAudioElement", "audio", KX_INSTOF_TAGS},
    {"HTMLBRElement", "br", KX_INSTOF_TAGS},
    {"HTMLBaseElement", "base", KX_INSTOF_TAGS},
    {"HTMLBodyElement", "body", KX_INSTOF_TAGS},
    {"HTMLButtonElement", "button", KX_INSTOF_TAGS},
    {"HTMLCanvasElement", "canvas", KX_INSTOF_TAGS},
    {"HTMLDListElement", "dl", KX_INSTOF_TAGS},
    {"HTMLDataElement", "data", KX_INSTOF_TAGS},
    {"HTMLDataListElement", "datalist", KX_INSTOF_TAGS},
    {"HTMLDetailsElement", "details", KX_INSTOF_TAGS},
    {"HTMLDialogElement", "dialog", KX_INSTOF_TAGS},
    {"HTMLDivElement", "div", KX_INSTOF_TAGS},
    {"HTMLEmbedElement", "embed", KX_INSTOF_TAGS},
    {"HTMLFieldSetElement", "fieldset", KX_INSTOF_TAGS},
    {"HTMLFormElement", "form", KX_INSTOF_TAGS},
    {"HTMLHRElement", "hr", KX_INSTOF_TAGS},
    {"HTMLHeadElement", "head", KX_INSTOF_TAGS},
    {"HTMLHeadingElement", "h1 h2 h3 h4 h5 h6", KX_INSTOF_TAGS},
    {"HTMLHtmlElement", "html", KX_INSTOF_TAGS},
    {"HTMLIFrameElement", "iframe", KX_INSTOF_TAGS},
    {"HTMLImageElement", "img", KX_INSTOF_TAGS},
    {"HTMLInputElement", "input", KX_INSTOF_TAGS},
    {"HTMLLIElement", "li", KX_INSTOF_TAGS},
    {"HTMLLabelElement", "label", KX_INSTOF_TAGS},
    {"HTMLLegendElement", "legend", KX_INSTOF_TAGS},
    {"HTMLLinkElement", "link", KX_INSTOF_TAGS},
    {"HTMLMapElement", "map", KX_INSTOF_TAGS},
    {"HTMLMenuElement", "menu", KX_INSTOF_TAGS},
    {"HTMLMetaElement", "meta", KX_INSTOF_TAGS},
    {"HTMLMeterElement", "meter", KX_INSTOF_TAGS},
    {"HTMLModElement", "ins del", KX_INSTOF_TAGS},
    {"HTMLOListElement", "ol", KX_INSTOF_TAGS},
    {"HTMLObjectElement", "object", KX_INSTOF_TAGS},
    {"HTMLOptGroupElement", "optgroup", KX_INSTOF_TAGS},
    {"HTMLOptionElement", "option", KX_INSTOF_TAGS},
    {"HTMLOutputElement", "output", KX_INSTOF_TAGS},
    {"HTMLParagraphElement", "p", KX_INSTOF_TAGS},
    {"HTMLPictureElement", "picture", KX_INSTOF_TAGS},
    {"HTMLPreElement", "pre", KX_INSTOF_TAGS},
    {"HTMLProgressElement", "progress", KX_INSTOF_TAGS},
    {"HTMLQuoteElement", "q blockquote", KX_INSTOF_TAGS},
    {"HTMLScriptElement", "script", KX_INSTOF_TAGS},
    {"HTMLSelectElement", "select", KX_INSTOF_TAGS},
    {"HTMLSlotElement", "slot", KX_INSTOF_TAGS},
    {"HTMLSourceElement", "source", KX_INSTOF_TAGS},
    {"HTMLSpanElement", "span", KX_INSTOF_TAGS},
    {"HTMLStyleElement", "style", KX_INSTOF_TAGS},
    {"HTMLTableCaptionElement", "caption", KX_INSTOF_TAGS},
    {"HTMLTableCellElement", "td th", KX_INSTOF_TAGS},
    {"HTMLTableColElement", "col colgroup", KX_INSTOF_TAGS},
    {"HTMLTableElement", "table", KX_INSTOF_TAGS},
    {"HTMLTableRowElement", "tr", KX_INSTOF_TAGS},
    {"HTMLTableSectionElement", "thead tbody tfoot", KX_INSTOF_TAGS},
    {"HTMLTemplateElement", "template", KX_INSTOF_TAGS},
    {"HTMLTextAreaElement", "textarea", KX_INSTOF_TAGS},
    {"HTMLTimeElement", "time", KX_INSTOF_TAGS},
    {"HTMLTitleElement", "title", KX_INSTOF_TAGS},
    {"HTMLTrackElement", "track", KX_INSTOF_TAGS},
    {"HTMLUListElement", "ul", KX_INSTOF_TAGS},
    {"HTMLVideoElement", "video", KX_INSTOF_TAGS},
    {"DocumentFragment", NULL, KX_INSTOF_FRAGMENT},
    {"Text", NULL, KX_INSTOF_TEXT},
    {"CDATASection", NULL, KX_INSTOF_TEXT},
    {"ProcessingInstruction", NULL, KX_INSTOF_CHARACTER_DATA},
    {"Comment", NULL, KX_INSTOF_COMMENT},
    {"CharacterData", NULL, KX_INSTOF_CHARACTER_DATA},
};
const int kx_instof_rows = (int)(sizeof kx_instof_table / sizeof kx_instof_table[0]);

kx_node *node_of(JSValueConst value) {
  return (kx_node *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_ELEMENT));
}

// 1 when `name` equals one of the space-separated `tags`, ignoring ASCII case.
int tag_listed(const char *tags, const char *name) {
  size_t len = strlen(name);
  for (const char *p = tags; *p;) {
    const char *end = strchr(p, ' ');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n == len && g_ascii_strncasecmp(p, name, n) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

JSValue kx_ctor_hasInstance(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int magic) {
  (void)this_val;
  if (argc < 1 || magic < 0 || magic >= kx_instof_rows) return JS_FALSE;
  kx_node *node = node_of(argv[0]);
  if (!node) return JS_FALSE;
  const kx_instof_row *row = &kx_instof_table[magic];
  switch (row->kind) {
    case KX_INSTOF_FRAGMENT:
      return JS_NewBool(ctx, (node->flags & KX_NODE_FRAGMENT) != 0);
    case KX_INSTOF_TEXT:
      return JS_NewBool(ctx, node->kind == KX_NODE_TEXT);
    case KX_INSTOF_COMMENT:
      return JS_NewBool(ctx, node->kind == KX_NODE_COMMENT);
    case KX_INSTOF_CHARACTER_DATA:
      return JS_NewBool(ctx, node->kind == KX_NODE_TEXT || node->kind == KX_NODE_COMMENT);
    case KX_INSTOF_TAGS:
      break;
  }
  return JS_NewBool(ctx, node->kind == KX_NODE_ELEMENT && node->name &&
                             tag_listed(row->tags, node->name));
}

JSValue kx_xml_serializeToString(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val;
  kx_node *node = argc >= 1 ? node_of(argv[0]) : NULL;
  if (!node) return JS_NewString(ctx, "");
  char *html = kx_node_outer_html(node);
  JSValue out = JS_NewString(ctx, html ? html : "");
  g_free(html);
  return out;
}

JSValue kx_xml_serializer_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "serializeToString",
                    JS_NewCFunction(ctx, kx_xml_serializeToString, "serializeToString", 1));
  return obj;
}

}  // namespace

void js_install_xml_serializer(JSContext *ctx, JSValueConst global) {
  JSValue ctor = JS_NewCFunction2(ctx, kx_xml_serializer_ctor, "XMLSerializer", 0,
                                  JS_CFUNC_constructor_or_func, 0);
  JSValue proto = JS_NewObject(ctx);
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, JS_PROP_WRITABLE);
  JS_SetPropertyStr(ctx, global, "XMLSerializer", ctor);
}

void js_install_interface_checks(JSContext *ctx, JSValueConst global) {
  JSValue symbol_ctor = JS_GetPropertyStr(ctx, global, "Symbol");
  JSValue symbol = JS_GetPropertyStr(ctx, symbol_ctor, "hasInstance");
  JSAtom atom = JS_ValueToAtom(ctx, symbol);
  JS_FreeValue(ctx, symbol);
  JS_FreeValue(ctx, symbol_ctor);
  if (atom == JS_ATOM_NULL) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  for (int i = 0; i < kx_instof_rows; i++) {
    JSValue ctor = JS_GetPropertyStr(ctx, global, kx_instof_table[i].name);
    if (JS_IsObject(ctor)) {
      JSValue fn = JS_NewCFunctionMagic(ctx, kx_ctor_hasInstance, "[Symbol.hasInstance]", 1,
                                        JS_CFUNC_generic_magic, i);
      JS_DefineProperty(ctx, ctor, atom, fn, JS_UNDEFINED, JS_UNDEFINED,
                        JS_PROP_HAS_VALUE | JS_PROP_HAS_CONFIGURABLE | JS_PROP_CONFIGURABLE |
                            JS_PROP_HAS_WRITABLE | JS_PROP_HAS_ENUMERABLE);
      JS_FreeValue(ctx, fn);
    }
    JS_FreeValue(ctx, ctor);
  }
  JS_FreeAtom(ctx, atom);
}
