// XMLSerializer and the instanceof checks of the interface constructors.
// Every node is one script class, so `x instanceof HTMLDivElement` and the
// like answer from the node's kind and element name.
#include <string.h>

#include "script/script_internal.h"

namespace {

// Two installers put script-visible features on a global object. One walks a table of interface
// names and gives each constructor it finds there a native Symbol.hasInstance function that
// carries its row index as the magic number. When script evaluates `instanceof`, that function
// uses the index to get back to its row and tests the node behind the value. The constructors must
// therefore already be on the global when the checks are installed. The other installer adds
// XMLSerializer, which shares just the step from script value to node.
enum instof_kind { INSTOF_TAGS, INSTOF_FRAGMENT, INSTOF_TEXT, INSTOF_COMMENT, INSTOF_CHARACTER_DATA };

struct instof_row {
  // The property looked up on the global object at install, so it must match the constructor's
  // name there exactly.
  const char *name;
  // Names are split at single spaces. It stays NULL for the other kinds, which are answered before
  // the list is read.
  const char *tags;  // space-separated lower-case names (INSTOF_TAGS only)
  instof_kind kind;
};

// A row's index becomes its function's magic number. Rows may overlap: a text node satisfies Text,
// CDATASection and CharacterData, and a comment node satisfies Comment, ProcessingInstruction and
// CharacterData.
const instof_row k_instof_table[] = {
    {"HTMLAnchorElement", "a", INSTOF_TAGS},
    {"HTMLAreaElement", "area", INSTOF_TAGS},
    {"HTMLAudioElement", "audio", INSTOF_TAGS},
    {"HTMLBRElement", "br", INSTOF_TAGS},
    {"HTMLBaseElement", "base", INSTOF_TAGS},
    {"HTMLBodyElement", "body", INSTOF_TAGS},
    {"HTMLButtonElement", "button", INSTOF_TAGS},
    {"HTMLCanvasElement", "canvas", INSTOF_TAGS},
    {"HTMLDListElement", "dl", INSTOF_TAGS},
    {"HTMLDataElement", "data", INSTOF_TAGS},
    {"HTMLDataListElement", "datalist", INSTOF_TAGS},
    {"HTMLDetailsElement", "details", INSTOF_TAGS},
    {"HTMLDialogElement", "dialog", INSTOF_TAGS},
    {"HTMLDivElement", "div", INSTOF_TAGS},
    {"HTMLEmbedElement", "embed", INSTOF_TAGS},
    {"HTMLFieldSetElement", "fieldset", INSTOF_TAGS},
    {"HTMLFormElement", "form", INSTOF_TAGS},
    {"HTMLHRElement", "hr", INSTOF_TAGS},
    {"HTMLHeadElement", "head", INSTOF_TAGS},
    {"HTMLHeadingElement", "h1 h2 h3 h4 h5 h6", INSTOF_TAGS},
    {"HTMLHtmlElement", "html", INSTOF_TAGS},
    {"HTMLIFrameElement", "iframe", INSTOF_TAGS},
    {"HTMLImageElement", "img", INSTOF_TAGS},
    {"HTMLInputElement", "input", INSTOF_TAGS},
    {"HTMLLIElement", "li", INSTOF_TAGS},
    {"HTMLLabelElement", "label", INSTOF_TAGS},
    {"HTMLLegendElement", "legend", INSTOF_TAGS},
    {"HTMLLinkElement", "link", INSTOF_TAGS},
    {"HTMLMapElement", "map", INSTOF_TAGS},
    {"HTMLMenuElement", "menu", INSTOF_TAGS},
    {"HTMLMetaElement", "meta", INSTOF_TAGS},
    {"HTMLMeterElement", "meter", INSTOF_TAGS},
    {"HTMLModElement", "ins del", INSTOF_TAGS},
    {"HTMLOListElement", "ol", INSTOF_TAGS},
    {"HTMLObjectElement", "object", INSTOF_TAGS},
    {"HTMLOptGroupElement", "optgroup", INSTOF_TAGS},
    {"HTMLOptionElement", "option", INSTOF_TAGS},
    {"HTMLOutputElement", "output", INSTOF_TAGS},
    {"HTMLParagraphElement", "p", INSTOF_TAGS},
    {"HTMLPictureElement", "picture", INSTOF_TAGS},
    {"HTMLPreElement", "pre", INSTOF_TAGS},
    {"HTMLProgressElement", "progress", INSTOF_TAGS},
    {"HTMLQuoteElement", "q blockquote", INSTOF_TAGS},
    {"HTMLScriptElement", "script", INSTOF_TAGS},
    {"HTMLSelectElement", "select", INSTOF_TAGS},
    {"HTMLSlotElement", "slot", INSTOF_TAGS},
    {"HTMLSourceElement", "source", INSTOF_TAGS},
    {"HTMLSpanElement", "span", INSTOF_TAGS},
    {"HTMLStyleElement", "style", INSTOF_TAGS},
    {"HTMLTableCaptionElement", "caption", INSTOF_TAGS},
    {"HTMLTableCellElement", "td th", INSTOF_TAGS},
    {"HTMLTableColElement", "col colgroup", INSTOF_TAGS},
    {"HTMLTableElement", "table", INSTOF_TAGS},
    {"HTMLTableRowElement", "tr", INSTOF_TAGS},
    {"HTMLTableSectionElement", "thead tbody tfoot", INSTOF_TAGS},
    {"HTMLTemplateElement", "template", INSTOF_TAGS},
    {"HTMLTextAreaElement", "textarea", INSTOF_TAGS},
    {"HTMLTimeElement", "time", INSTOF_TAGS},
    {"HTMLTitleElement", "title", INSTOF_TAGS},
    {"HTMLTrackElement", "track", INSTOF_TAGS},
    {"HTMLUListElement", "ul", INSTOF_TAGS},
    {"HTMLVideoElement", "video", INSTOF_TAGS},
    {"DocumentFragment", NULL, INSTOF_FRAGMENT},
    {"Text", NULL, INSTOF_TEXT},
    {"CDATASection", NULL, INSTOF_TEXT},
    {"ProcessingInstruction", NULL, INSTOF_CHARACTER_DATA},
    {"Comment", NULL, INSTOF_COMMENT},
    {"CharacterData", NULL, INSTOF_CHARACTER_DATA},
};
const int k_instof_rows = (int)(sizeof k_instof_table / sizeof k_instof_table[0]);

// JS_GetOpaque checks the class id, so a primitive or an object of another class gives NULL rather
// than a wrongly cast pointer. The result is borrowed and must not be freed here.
kx_node *node_of(JSValueConst value) {
  return (kx_node *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_ELEMENT));
}

// 1 when `name` equals one of the space-separated `tags`, ignoring ASCII case.
int tag_listed(const char *tags, const char *name) {
  size_t len = strlen(name);
  for (const char *p = tags; *p;) {
    const char *end = strchr(p, ' ');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    // The length test comes first because the comparison covers just n characters; without it
    // "area" would match the entry "a". For the list "td th" and the name "TH", "td" fails, p
    // moves past the space, and "th" matches.
    if (n == len && g_ascii_strncasecmp(p, name, n) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

// The engine calls this with the left operand of `instanceof` in argv[0], and its answer replaces
// the usual prototype-chain walk. An object that merely inherits from an interface's prototype,
// with no node behind it, gives false.
JSValue ctor_has_instance(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int magic) {
  (void)this_val;
  if (argc < 1 || magic < 0 || magic >= k_instof_rows) return JS_FALSE;
  kx_node *node = node_of(argv[0]);
  if (!node) return JS_FALSE;
  const instof_row *row = &k_instof_table[magic];
  switch (row->kind) {
    case INSTOF_FRAGMENT:
      return JS_NewBool(ctx, (node->flags & KX_NODE_FRAGMENT) != 0);
    case INSTOF_TEXT:
      return JS_NewBool(ctx, node->kind == KX_NODE_TEXT);
    case INSTOF_COMMENT:
      return JS_NewBool(ctx, node->kind == KX_NODE_COMMENT);
    case INSTOF_CHARACTER_DATA:
      return JS_NewBool(ctx, node->kind == KX_NODE_TEXT || node->kind == KX_NODE_COMMENT);
    case INSTOF_TAGS:
      break;
  }
  // Just the INSTOF_TAGS rows get this far, so row->tags is not NULL. The kind and name tests must
  // precede tag_listed, which calls strlen on the name.
  return JS_NewBool(ctx, node->kind == KX_NODE_ELEMENT && node->name &&
                             tag_listed(row->tags, node->name));
}

JSValue xml_serialize_to_string(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val;
  kx_node *node = argc >= 1 ? node_of(argv[0]) : NULL;
  // A missing argument or a value that is not a node yields an empty string, not an exception.
  if (!node) return JS_NewString(ctx, "");
  char *html = kx_node_outer_html(node);
  JSValue out = JS_NewString(ctx, html ? html : "");
  // JS_NewString has copied the text, so the buffer can go now; g_free accepts NULL.
  g_free(html);
  return out;
}

// Works with or without `new`, since new_target is ignored. The method is set on each returned
// object itself, not found through XMLSerializer.prototype.
JSValue xml_serializer_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "serializeToString",
                    JS_NewCFunction(ctx, xml_serialize_to_string, "serializeToString", 1));
  return obj;
}

}  // namespace

void js_install_xml_serializer(JSContext *ctx, JSValueConst global) {
  JSValue ctor = JS_NewCFunction2(ctx, xml_serializer_ctor, "XMLSerializer", 0,
                                  JS_CFUNC_constructor_or_func, 0);
  JSValue proto = JS_NewObject(ctx);
  // The define call consumes the value it is given, so the constructor is duplicated here to keep
  // a reference for the two steps below.
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, JS_PROP_WRITABLE);
  // Hands over the last local references: proto went to the constructor above and ctor goes to the
  // global here, so neither is freed.
  JS_SetPropertyStr(ctx, global, "XMLSerializer", ctor);
}

void js_install_interface_checks(JSContext *ctx, JSValueConst global) {
  JSValue symbol_ctor = JS_GetPropertyStr(ctx, global, "Symbol");
  JSValue symbol = JS_GetPropertyStr(ctx, symbol_ctor, "hasInstance");
  JSAtom atom = JS_ValueToAtom(ctx, symbol);
  JS_FreeValue(ctx, symbol);
  JS_FreeValue(ctx, symbol_ctor);
  // A null atom means the symbol lookup or conversion threw. The pending exception is taken and
  // dropped so that it does not surface in later script, and no checks are installed.
  if (atom == JS_ATOM_NULL) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  for (int i = 0; i < k_instof_rows; i++) {
    JSValue ctor = JS_GetPropertyStr(ctx, global, k_instof_table[i].name);
    // A name absent from the global reads as undefined and its row is skipped.
    if (JS_IsObject(ctor)) {
      JSValue fn = JS_NewCFunctionMagic(ctx, ctor_has_instance, "[Symbol.hasInstance]", 1,
                                        JS_CFUNC_generic_magic, i);
      // Defined rather than assigned, because constructors inherit a read-only Symbol.hasInstance
      // from Function.prototype and an assignment would be refused. The HAS flags without matching
      // values make it neither writable nor enumerable; being configurable, it can be replaced by
      // a repeated install.
      JS_DefineProperty(ctx, ctor, atom, fn, JS_UNDEFINED, JS_UNDEFINED,
                        JS_PROP_HAS_VALUE | JS_PROP_HAS_CONFIGURABLE | JS_PROP_CONFIGURABLE |
                            JS_PROP_HAS_WRITABLE | JS_PROP_HAS_ENUMERABLE);
      // Unlike the JS_DefinePropertyValueStr calls above, JS_DefineProperty does not consume the
      // value, so the local reference is released here.
      JS_FreeValue(ctx, fn);
    }
    JS_FreeValue(ctx, ctor);
  }
  JS_FreeAtom(ctx, atom);
}
