// The interface constructors of the global object, one table row per
// interface: its name, when it is made, its constructor function, its
// prototype (a new object or an engine class prototype) with the interface
// it inherits from, the constants it carries on the constructor and the
// prototype, and its instanceof check. Every node is one script class, so
// `x instanceof HTMLDivElement` and the like answer from the node's kind
// and element name. Adding an interface means one row here.
//
// Also here: XMLSerializer, whose row is one of the table's.
#include <string.h>

#include <initializer_list>

#include "script/script_internal.h"

namespace {

// How `instanceof` answers for a node wrapper.
enum instof_kind : int32_t {
  INSTOF_NONE = 0,           // the engine's own prototype-chain check
  INSTOF_TAGS,               // an element named in the row's tag list
  INSTOF_FRAGMENT,           // a node with the fragment flag
  INSTOF_TEXT,               // a text node
  INSTOF_COMMENT,            // a comment node
  INSTOF_CHARACTER_DATA,     // a text or comment node
};

// The prototype a row's constructor gets.
enum { PROTO_NEW = -1 };  // else the engine class slot (KX_JS_CLASS_*) whose prototype it names

typedef JSValue ctor_fn(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv);

struct constants {
  const JSCFunctionListEntry *entries;
  int count;
};

struct iface_row {
  const char *name;
  int32_t step;         // js_iface_step: when the constructor is made
  ctor_fn *ctor;        // callable with or without `new`; NULL: every call throws
  int32_t length;       // the constructor's declared argument count
  int32_t proto;        // PROTO_NEW or an engine class slot
  const char *parent;   // the interface whose prototype the prototype inherits from
  const constants *consts;  // on the constructor, and on a prototype of its own
  int32_t instof;       // instof_kind
  const char *tags;     // space-separated lower-case names (INSTOF_TAGS only)
};

JSValue illegal_constructor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  return JS_ThrowTypeError(ctx, "Illegal constructor");
}

JSValue throws_unsupported(JSContext *ctx, JSValueConst new_target, int argc,
                           JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  return JS_ThrowTypeError(ctx, "not supported by Kestrava");
}

JSValue kx_xml_serializeToString(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv);
JSValue kx_xml_serializer_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                               JSValueConst *argv);

// The node-type constants of Node, and the event phases of Event:
// read-only, not enumerable, not configurable.
const JSCFunctionListEntry k_node_type_entries[] = {
    JS_PROP_INT32_DEF("ELEMENT_NODE", 1, 0),
    JS_PROP_INT32_DEF("ATTRIBUTE_NODE", 2, 0),
    JS_PROP_INT32_DEF("TEXT_NODE", 3, 0),
    JS_PROP_INT32_DEF("CDATA_SECTION_NODE", 4, 0),
    JS_PROP_INT32_DEF("ENTITY_REFERENCE_NODE", 5, 0),
    JS_PROP_INT32_DEF("ENTITY_NODE", 6, 0),
    JS_PROP_INT32_DEF("PROCESSING_INSTRUCTION_NODE", 7, 0),
    JS_PROP_INT32_DEF("COMMENT_NODE", 8, 0),
    JS_PROP_INT32_DEF("DOCUMENT_NODE", 9, 0),
    JS_PROP_INT32_DEF("DOCUMENT_TYPE_NODE", 10, 0),
    JS_PROP_INT32_DEF("DOCUMENT_FRAGMENT_NODE", 11, 0),
    JS_PROP_INT32_DEF("NOTATION_NODE", 12, 0),
};
const constants k_node_types = {k_node_type_entries, (int)G_N_ELEMENTS(k_node_type_entries)};

const JSCFunctionListEntry k_event_phase_entries[] = {
    JS_PROP_INT32_DEF("NONE", 0, 0),
    JS_PROP_INT32_DEF("CAPTURING_PHASE", 1, 0),
    JS_PROP_INT32_DEF("AT_TARGET", 2, 0),
    JS_PROP_INT32_DEF("BUBBLING_PHASE", 3, 0),
};
const constants k_event_phases = {k_event_phase_entries, (int)G_N_ELEMENTS(k_event_phase_entries)};

// Rows.
// A constructor callable with or without `new`, made at `step`.
#define CTOR(name, step, fn, length) {name, step, fn, length, PROTO_NEW, NULL, NULL, INSTOF_NONE, NULL}
// A base interface of the node wrappers made at JS_IFACE_BASE.
#define BASE(name, proto, parent, consts) \
  {name, JS_IFACE_BASE, kx_window_event_ctor, 0, proto, parent, consts, INSTOF_NONE, NULL}
// Interfaces without a public constructor, made at every document install.
#define INTERFACE(name) \
  {name, JS_IFACE_DOCUMENT, NULL, 0, PROTO_NEW, NULL, NULL, INSTOF_NONE, NULL}
#define CLASS_INTERFACE(name, slot) \
  {name, JS_IFACE_DOCUMENT, NULL, 0, slot, NULL, NULL, INSTOF_NONE, NULL}
#define ELEMENT_INTERFACE(name, tags) \
  {name, JS_IFACE_DOCUMENT, NULL, 0, PROTO_NEW, NULL, NULL, INSTOF_TAGS, tags}
#define NODE_INTERFACE(name, kind) \
  {name, JS_IFACE_DOCUMENT, NULL, 0, PROTO_NEW, NULL, NULL, kind, NULL}
// A node interface whose constructor makes a node, made at every install.
#define NODE_CTOR(name, kind, fn) \
  {name, JS_IFACE_DOCUMENT, fn, 0, PROTO_NEW, NULL, NULL, kind, NULL}

const iface_row k_interfaces[] = {
    // Events.
    {"Event", JS_IFACE_EVENTS, kx_event_ctor, 2, PROTO_NEW, NULL, &k_event_phases, INSTOF_NONE,
     NULL},
    CTOR("CustomEvent", JS_IFACE_EVENTS, kx_custom_event_ctor, 2),
    CTOR("MouseEvent", JS_IFACE_EVENTS, kx_mouse_event_ctor, 2),
    CTOR("PointerEvent", JS_IFACE_EVENTS, kx_mouse_event_ctor, 2),
    CTOR("WheelEvent", JS_IFACE_EVENTS, kx_wheel_event_ctor, 2),
    CTOR("TouchEvent", JS_IFACE_EVENTS, kx_touch_event_ctor, 2),
    CTOR("UIEvent", JS_IFACE_EVENTS, kx_event_ctor, 2),
    CTOR("KeyboardEvent", JS_IFACE_INPUT_EVENTS, kx_keyboard_event_ctor, 2),
    CTOR("SubmitEvent", JS_IFACE_INPUT_EVENTS, kx_submit_event_ctor, 2),
    // Subclasses made by the plain event constructor.
    CTOR("ProgressEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("ErrorEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("HashChangeEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("PopStateEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("MessageEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("StorageEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("PageTransitionEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("BeforeUnloadEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("InputEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("DragEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("FocusEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("AnimationEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("TransitionEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("ClipboardEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("CompositionEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("CloseEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("MediaQueryListEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("BlobEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("FontFaceSetLoadEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("GamepadEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("DeviceMotionEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("DeviceOrientationEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("PromiseRejectionEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("SecurityPolicyViolationEvent", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    CTOR("TrustedTypePolicyFactory", JS_IFACE_EVENT_SUBCLASSES, kx_event_ctor, 2),
    // The base interfaces. Node, Element and HTMLElement name the one
    // prototype every node wrapper shares (HTMLElement, the last, is its
    // constructor), which inherits from EventTarget's.
    BASE("EventTarget", PROTO_NEW, NULL, NULL),
    BASE("Node", KX_JS_CLASS_ELEMENT, "EventTarget", &k_node_types),
    BASE("Element", KX_JS_CLASS_ELEMENT, "EventTarget", &k_node_types),
    BASE("HTMLElement", KX_JS_CLASS_ELEMENT, "EventTarget", &k_node_types),
    BASE("SVGElement", PROTO_NEW, NULL, NULL),
    BASE("SVGSVGElement", PROTO_NEW, NULL, NULL),
    BASE("Document", PROTO_NEW, NULL, &k_node_types),
    BASE("HTMLDocument", PROTO_NEW, NULL, &k_node_types),
    BASE("Window", PROTO_NEW, NULL, NULL),
    // Made by the node constructors; its constants and check are here.
    {"DocumentFragment", JS_IFACE_ELSEWHERE, NULL, 0, PROTO_NEW, NULL, &k_node_types,
     INSTOF_FRAGMENT, NULL},
    CTOR("Worker", JS_IFACE_UNSUPPORTED, throws_unsupported, 2),
    CTOR("SharedWorker", JS_IFACE_UNSUPPORTED, throws_unsupported, 2),
    CTOR("EventSource", JS_IFACE_UNSUPPORTED, throws_unsupported, 2),
    // Interfaces that pages test for and use in instanceof checks.
    INTERFACE("XMLDocument"),
    INTERFACE("XSLTProcessor"),
    CTOR("Range", JS_IFACE_DOCUMENT, js_range_ctor, 0),
    INTERFACE("NodeFilter"),
    CLASS_INTERFACE("DOMTokenList", KX_JS_CLASS_DOM_TOKEN_LIST),
    INTERFACE("NodeList"),
    INTERFACE("HTMLCollection"),
    INTERFACE("CSSStyleSheet"),
    CLASS_INTERFACE("CSSStyleDeclaration", KX_JS_CLASS_CSS_STYLE_DECLARATION),
    INTERFACE("CSSRule"),
    INTERFACE("CSSStyleRule"),
    INTERFACE("MediaList"),
    INTERFACE("MediaQueryList"),
    INTERFACE("ShadowRoot"),
    INTERFACE("Selection"),
    INTERFACE("Animation"),
    INTERFACE("FileList"),
    INTERFACE("Storage"),
    ELEMENT_INTERFACE("HTMLInputElement", "input"),
    ELEMENT_INTERFACE("HTMLAnchorElement", "a"),
    ELEMENT_INTERFACE("HTMLImageElement", "img"),
    ELEMENT_INTERFACE("HTMLFormElement", "form"),
    ELEMENT_INTERFACE("HTMLSelectElement", "select"),
    ELEMENT_INTERFACE("HTMLOptionElement", "option"),
    ELEMENT_INTERFACE("HTMLButtonElement", "button"),
    ELEMENT_INTERFACE("HTMLDivElement", "div"),
    ELEMENT_INTERFACE("HTMLSpanElement", "span"),
    ELEMENT_INTERFACE("HTMLTableElement", "table"),
    ELEMENT_INTERFACE("HTMLTableRowElement", "tr"),
    ELEMENT_INTERFACE("HTMLTableCellElement", "td th"),
    ELEMENT_INTERFACE("HTMLLabelElement", "label"),
    ELEMENT_INTERFACE("HTMLTextAreaElement", "textarea"),
    ELEMENT_INTERFACE("HTMLVideoElement", "video"),
    ELEMENT_INTERFACE("HTMLAudioElement", "audio"),
    INTERFACE("HTMLMediaElement"),
    ELEMENT_INTERFACE("HTMLDialogElement", "dialog"),
    ELEMENT_INTERFACE("HTMLDetailsElement", "details"),
    ELEMENT_INTERFACE("HTMLScriptElement", "script"),
    ELEMENT_INTERFACE("HTMLLinkElement", "link"),
    ELEMENT_INTERFACE("HTMLMetaElement", "meta"),
    ELEMENT_INTERFACE("HTMLStyleElement", "style"),
    ELEMENT_INTERFACE("HTMLBodyElement", "body"),
    ELEMENT_INTERFACE("HTMLHtmlElement", "html"),
    ELEMENT_INTERFACE("HTMLHeadElement", "head"),
    ELEMENT_INTERFACE("HTMLIFrameElement", "iframe"),
    ELEMENT_INTERFACE("HTMLCanvasElement", "canvas"),
    ELEMENT_INTERFACE("HTMLAreaElement", "area"),
    ELEMENT_INTERFACE("HTMLBaseElement", "base"),
    ELEMENT_INTERFACE("HTMLBRElement", "br"),
    ELEMENT_INTERFACE("HTMLDataElement", "data"),
    ELEMENT_INTERFACE("HTMLDataListElement", "datalist"),
    ELEMENT_INTERFACE("HTMLDListElement", "dl"),
    ELEMENT_INTERFACE("HTMLEmbedElement", "embed"),
    ELEMENT_INTERFACE("HTMLFieldSetElement", "fieldset"),
    ELEMENT_INTERFACE("HTMLHeadingElement", "h1 h2 h3 h4 h5 h6"),
    ELEMENT_INTERFACE("HTMLHRElement", "hr"),
    ELEMENT_INTERFACE("HTMLLegendElement", "legend"),
    ELEMENT_INTERFACE("HTMLLIElement", "li"),
    ELEMENT_INTERFACE("HTMLMapElement", "map"),
    ELEMENT_INTERFACE("HTMLMenuElement", "menu"),
    ELEMENT_INTERFACE("HTMLMeterElement", "meter"),
    ELEMENT_INTERFACE("HTMLModElement", "ins del"),
    ELEMENT_INTERFACE("HTMLObjectElement", "object"),
    ELEMENT_INTERFACE("HTMLOListElement", "ol"),
    ELEMENT_INTERFACE("HTMLOptGroupElement", "optgroup"),
    ELEMENT_INTERFACE("HTMLOutputElement", "output"),
    ELEMENT_INTERFACE("HTMLParagraphElement", "p"),
    ELEMENT_INTERFACE("HTMLPictureElement", "picture"),
    ELEMENT_INTERFACE("HTMLPreElement", "pre"),
    ELEMENT_INTERFACE("HTMLProgressElement", "progress"),
    ELEMENT_INTERFACE("HTMLQuoteElement", "q blockquote"),
    ELEMENT_INTERFACE("HTMLSlotElement", "slot"),
    ELEMENT_INTERFACE("HTMLSourceElement", "source"),
    ELEMENT_INTERFACE("HTMLTableCaptionElement", "caption"),
    ELEMENT_INTERFACE("HTMLTableColElement", "col colgroup"),
    ELEMENT_INTERFACE("HTMLTableSectionElement", "thead tbody tfoot"),
    ELEMENT_INTERFACE("HTMLTemplateElement", "template"),
    ELEMENT_INTERFACE("HTMLTimeElement", "time"),
    ELEMENT_INTERFACE("HTMLTitleElement", "title"),
    ELEMENT_INTERFACE("HTMLTrackElement", "track"),
    ELEMENT_INTERFACE("HTMLUListElement", "ul"),
    INTERFACE("HTMLUnknownElement"),
    INTERFACE("HTMLFontElement"),
    INTERFACE("HTMLMarqueeElement"),
    INTERFACE("HTMLFrameElement"),
    INTERFACE("HTMLFrameSetElement"),
    INTERFACE("HTMLParamElement"),
    INTERFACE("HTMLDirectoryElement"),
    NODE_INTERFACE("CharacterData", INSTOF_CHARACTER_DATA),
    NODE_CTOR("Text", INSTOF_TEXT, js_text_ctor),
    NODE_INTERFACE("CDATASection", INSTOF_TEXT),
    NODE_INTERFACE("ProcessingInstruction", INSTOF_CHARACTER_DATA),
    NODE_CTOR("Comment", INSTOF_COMMENT, js_comment_ctor),
    INTERFACE("Attr"),
    INTERFACE("DocumentType"),
    INTERFACE("HTMLOptionsCollection"),
    INTERFACE("HTMLAllCollection"),
    INTERFACE("RadioNodeList"),
    INTERFACE("TextMetrics"),
    INTERFACE("CanvasRenderingContext2D"),
    INTERFACE("ImageData"),
    INTERFACE("ValidityState"),
    INTERFACE("DOMRect"),
    INTERFACE("DOMRectReadOnly"),
    INTERFACE("DOMPoint"),
    INTERFACE("DOMPointReadOnly"),
    INTERFACE("DOMQuad"),
    INTERFACE("DOMStringList"),
    INTERFACE("DOMStringMap"),
    INTERFACE("NamedNodeMap"),
    INTERFACE("TreeWalker"),
    INTERFACE("NodeIterator"),
    INTERFACE("MutationRecord"),
    INTERFACE("IntersectionObserverEntry"),
    INTERFACE("ResizeObserverEntry"),
    INTERFACE("PerformanceEntry"),
    INTERFACE("PerformanceMark"),
    INTERFACE("PerformanceMeasure"),
    INTERFACE("PerformanceResourceTiming"),
    INTERFACE("PerformanceNavigationTiming"),
    INTERFACE("FontFace"),
    INTERFACE("FontFaceSet"),
    INTERFACE("ReadableStream"),
    INTERFACE("WritableStream"),
    INTERFACE("TransformStream"),
    INTERFACE("ByteLengthQueuingStrategy"),
    INTERFACE("CountQueuingStrategy"),
    INTERFACE("Geolocation"),
    INTERFACE("Permissions"),
    INTERFACE("Crypto"),
    INTERFACE("SubtleCrypto"),
    INTERFACE("CryptoKey"),
    CTOR("XMLSerializer", JS_IFACE_DOCUMENT, kx_xml_serializer_ctor, 0),
};

#undef CTOR
#undef BASE
#undef INTERFACE
#undef CLASS_INTERFACE
#undef ELEMENT_INTERFACE
#undef NODE_INTERFACE
#undef NODE_CTOR

const int k_interface_count = (int)G_N_ELEMENTS(k_interfaces);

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

// Symbol.hasInstance of a row's constructor; the magic number is the row.
JSValue kx_ctor_hasInstance(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                            int magic) {
  (void)this_val;
  if (argc < 1 || magic < 0 || magic >= k_interface_count) return JS_FALSE;
  kx_node *node = node_of(argv[0]);
  if (!node) return JS_FALSE;
  const iface_row *row = &k_interfaces[magic];
  switch (row->instof) {
    case INSTOF_FRAGMENT:
      return JS_NewBool(ctx, (node->flags & KX_NODE_FRAGMENT) != 0);
    case INSTOF_TEXT:
      return JS_NewBool(ctx, node->kind == KX_NODE_TEXT);
    case INSTOF_COMMENT:
      return JS_NewBool(ctx, node->kind == KX_NODE_COMMENT);
    case INSTOF_CHARACTER_DATA:
      return JS_NewBool(ctx, node->kind == KX_NODE_TEXT || node->kind == KX_NODE_COMMENT);
    case INSTOF_TAGS:
      return JS_NewBool(ctx, node->kind == KX_NODE_ELEMENT && node->name && row->tags &&
                                 tag_listed(row->tags, node->name));
    default:
      return JS_FALSE;
  }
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

// The prototype a row's constructor names: its engine class's, or a new
// object. Owned.
JSValue row_proto(JSContext *ctx, const iface_row *row) {
  JSValue proto = row->proto == PROTO_NEW ? JS_UNDEFINED
                                          : JS_GetClassProto(ctx, kx_js_class_id(row->proto));
  if (JS_IsObject(proto)) return proto;
  JS_FreeValue(ctx, proto);
  return JS_NewObject(ctx);
}

// Makes a row's constructor with its prototype (whose `constructor` points
// back) and sets it on `global`. A callable constructor is an ordinary
// global property with a writable `prototype`; an interface without a
// public constructor is not enumerable and its `prototype` is fixed.
void make_ctor(JSContext *ctx, JSValueConst global, const iface_row *row) {
  JSCFunctionType ft;
  ft.constructor_or_func = row->ctor ? row->ctor : illegal_constructor;
  JSValue ctor = JS_NewCFunction2(ctx, ft.generic, row->name, row->length,
                                  row->ctor ? JS_CFUNC_constructor_or_func : JS_CFUNC_constructor,
                                  0);
  if (JS_IsException(ctor)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  JSValue proto = row_proto(ctx, row);
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, row->ctor ? JS_PROP_WRITABLE : 0);
  if (row->ctor)
    JS_SetPropertyStr(ctx, global, row->name, ctor);
  else
    JS_DefinePropertyValueStr(ctx, global, row->name, ctor,
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
}

// The constants of every row whose constructor is on `global`: on the
// constructor and on its prototype. An engine class's prototype (the one
// every node wrapper shares) gets them once, so that nodes answer the
// node-type constants too.
void define_constants(JSContext *ctx, JSValueConst global) {
  for (const iface_row &row : k_interfaces) {
    if (!row.consts) continue;
    JSValue ctor = JS_GetPropertyStr(ctx, global, row.name);
    if (JS_IsObject(ctor)) {
      JS_SetPropertyFunctionList(ctx, ctor, row.consts->entries, row.consts->count);
      JSValue proto = JS_GetPropertyStr(ctx, ctor, "prototype");
      if (JS_IsObject(proto)) {
        JSAtom first = JS_NewAtom(ctx, row.consts->entries[0].name);
        int present = JS_GetOwnProperty(ctx, NULL, proto, first);
        JS_FreeAtom(ctx, first);
        if (present == 0)
          JS_SetPropertyFunctionList(ctx, proto, row.consts->entries, row.consts->count);
      }
      JS_FreeValue(ctx, proto);
    }
    JS_FreeValue(ctx, ctor);
  }
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
}

// The prototype of each row with a parent inherits from the parent's.
void link_parents(JSContext *ctx, JSValueConst global, int32_t step) {
  for (const iface_row &row : k_interfaces) {
    if (row.step != step || !row.parent) continue;
    JSValue parent = JS_GetPropertyStr(ctx, global, row.parent);
    JSValue parent_proto =
        JS_IsObject(parent) ? JS_GetPropertyStr(ctx, parent, "prototype") : JS_UNDEFINED;
    JSValue proto = row_proto(ctx, &row);
    if (JS_IsObject(parent_proto)) JS_SetPrototype(ctx, proto, parent_proto);
    for (JSValue v : {proto, parent_proto, parent}) JS_FreeValue(ctx, v);
  }
}

// Symbol.hasInstance on the constructor of every row with a check that is
// on `global`: a native named "[Symbol.hasInstance]", configurable only.
void install_checks(JSContext *ctx, JSValueConst global) {
  JSValue symbol_ctor = JS_GetPropertyStr(ctx, global, "Symbol");
  JSValue symbol = JS_GetPropertyStr(ctx, symbol_ctor, "hasInstance");
  JSAtom atom = JS_ValueToAtom(ctx, symbol);
  JS_FreeValue(ctx, symbol);
  JS_FreeValue(ctx, symbol_ctor);
  if (atom == JS_ATOM_NULL) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  for (int i = 0; i < k_interface_count; i++) {
    if (k_interfaces[i].instof == INSTOF_NONE) continue;
    JSValue ctor = JS_GetPropertyStr(ctx, global, k_interfaces[i].name);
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

}  // namespace

int js_interface_row(int i, const char **name, int32_t *step, int *callable, int *checked) {
  if (i < 0 || i >= k_interface_count) return 0;
  const iface_row &row = k_interfaces[i];
  if (name) *name = row.name;
  if (step) *step = row.step;
  if (callable) *callable = row.ctor != NULL;
  if (checked) *checked = row.instof != INSTOF_NONE;
  return 1;
}

void js_interfaces_install(JSContext *ctx, JSValueConst global, int32_t step) {
  if (!ctx || step == JS_IFACE_ELSEWHERE) return;
  for (const iface_row &row : k_interfaces)
    if (row.step == step) make_ctor(ctx, global, &row);
  if (step == JS_IFACE_BASE) {
    define_constants(ctx, global);
    link_parents(ctx, global, step);
  }
  if (step == JS_IFACE_DOCUMENT) install_checks(ctx, global);
}
