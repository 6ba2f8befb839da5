// Private to the DOM bindings: the one table of reflected attributes, the
// element properties that are views of one content attribute. Each row is
// X(property, attribute, kind, a, b, c, keywords):
// - kind selects the read and write rules (kx_reflect_kind, reflect.cpp);
// - a, b, c are the integer default, minimum and maximum of KX_REFL_INT
//   rows, the URL part (kx_url_part) of KX_REFL_URL_PART rows and the
//   meter field (min 0, max 1, low 2, high 3, optimum 4) of KX_REFL_RANGE
//   rows; `a` of a KX_REFL_BOOL row is the node kinds (kx_on) it is limited
//   to, 0 for every element;
// - keywords names the keyword record (reflect.cpp) of KX_REFL_ENUM rows.
// The rows become both the reflection table (reflect.cpp) and the accessor
// entries of the shared prototype (element_class.cpp), whose magic number
// is the row index, so the two never drift apart.
#pragma once

#include <stdint.h>

enum kx_reflect_kind : int32_t {
  KX_REFL_STRING,     // raw value; "" when absent
  KX_REFL_URL,        // value resolved against the document URL; "" when absent or empty
  KX_REFL_BOOL,       // presence; true writes "", false removes
  KX_REFL_INT,        // decimal integer clamped into [minimum, maximum]
  KX_REFL_ENUM,       // keyword in canonical case, or the missing / invalid default
  KX_REFL_RANGE,      // meter and progress numbers; the raw value elsewhere
  KX_REFL_URL_PART,   // a part of the resolved href of a and area
  KX_REFL_TYPE,       // input and button types as keywords; raw elsewhere
  KX_REFL_LIST,       // the datalist an input's list attribute names
  KX_REFL_TRANSLATE,  // translate, inherited from the nearest deciding ancestor
  KX_REFL_READONLY,   // raw value; assignments are ignored
};

// URL parts of the a and area members.
enum kx_url_part : int32_t {
  KX_PART_HREF,
  KX_PART_PROTOCOL,
  KX_PART_HOST,
  KX_PART_HOSTNAME,
  KX_PART_PORT,
  KX_PART_PATHNAME,
  KX_PART_SEARCH,
  KX_PART_HASH,
  KX_PART_ORIGIN,
};

#define KX_I32_MIN (-2147483647 - 1)
#define KX_I32_MAX 2147483647

// clang-format off
#define KX_REFLECT_ROWS(X) \
  X(title,               "title",               KX_REFL_STRING, 0, 0, 0, NULL) \
  X(name,                "name",                KX_REFL_STRING, 0, 0, 0, NULL) \
  X(alt,                 "alt",                 KX_REFL_STRING, 0, 0, 0, NULL) \
  X(src,                 "src",                 KX_REFL_URL,    0, 0, 0, NULL) \
  X(placeholder,         "placeholder",         KX_REFL_STRING, 0, 0, 0, NULL) \
  X(lang,                "lang",                KX_REFL_STRING, 0, 0, 0, NULL) \
  X(action,              "action",              KX_REFL_URL,    0, 0, 0, NULL) \
  X(enctype,             "enctype",             KX_REFL_STRING, 0, 0, 0, NULL) \
  X(target,              "target",              KX_REFL_STRING, 0, 0, 0, NULL) \
  X(rel,                 "rel",                 KX_REFL_STRING, 0, 0, 0, NULL) \
  X(accept,              "accept",              KX_REFL_STRING, 0, 0, 0, NULL) \
  X(acceptCharset,       "accept-charset",      KX_REFL_STRING, 0, 0, 0, NULL) \
  X(autocomplete,        "autocomplete",        KX_REFL_STRING, 0, 0, 0, NULL) \
  X(step,                "step",                KX_REFL_STRING, 0, 0, 0, NULL) \
  X(pattern,             "pattern",             KX_REFL_STRING, 0, 0, 0, NULL) \
  X(spellcheck,          "spellcheck",          KX_REFL_STRING, 0, 0, 0, NULL) \
  X(fetchPriority,       "fetchpriority",       KX_REFL_STRING, 0, 0, 0, NULL) \
  X(sizes,               "sizes",               KX_REFL_STRING, 0, 0, 0, NULL) \
  X(srcset,              "srcset",              KX_REFL_STRING, 0, 0, 0, NULL) \
  X(useMap,              "usemap",              KX_REFL_STRING, 0, 0, 0, NULL) \
  X(inputMode,           "inputmode",           KX_REFL_STRING, 0, 0, 0, NULL) \
  X(coords,              "coords",              KX_REFL_STRING, 0, 0, 0, NULL) \
  X(shape,               "shape",               KX_REFL_STRING, 0, 0, 0, NULL) \
  X(formAction,          "formaction",          KX_REFL_URL,    0, 0, 0, NULL) \
  X(formMethod,          "formmethod",          KX_REFL_STRING, 0, 0, 0, NULL) \
  X(formEnctype,         "formenctype",         KX_REFL_STRING, 0, 0, 0, NULL) \
  X(formTarget,          "formtarget",          KX_REFL_STRING, 0, 0, 0, NULL) \
  X(integrity,           "integrity",           KX_REFL_STRING, 0, 0, 0, NULL) \
  X(kind,                "kind",                KX_REFL_STRING, 0, 0, 0, NULL) \
  X(hreflang,            "hreflang",            KX_REFL_STRING, 0, 0, 0, NULL) \
  X(httpEquiv,           "http-equiv",          KX_REFL_STRING, 0, 0, 0, NULL) \
  X(contentEditable,     "contenteditable",     KX_REFL_STRING, 0, 0, 0, NULL) \
  X(slot,                "slot",                KX_REFL_STRING, 0, 0, 0, NULL) \
  X(role,                "role",                KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaLabel,           "aria-label",          KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaHidden,          "aria-hidden",         KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaDisabled,        "aria-disabled",       KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaPressed,         "aria-pressed",        KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaExpanded,        "aria-expanded",       KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaControls,        "aria-controls",       KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaDescribedBy,     "aria-describedby",    KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaLabelledBy,      "aria-labelledby",     KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaLive,            "aria-live",           KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaBusy,            "aria-busy",           KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaChecked,         "aria-checked",        KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaCurrent,         "aria-current",        KX_REFL_STRING, 0, 0, 0, NULL) \
  X(ariaSelected,        "aria-selected",       KX_REFL_STRING, 0, 0, 0, NULL) \
  X(nonce,               "nonce",               KX_REFL_STRING, 0, 0, 0, NULL) \
  X(accessKey,           "accesskey",           KX_REFL_STRING, 0, 0, 0, NULL) \
  X(dateTime,            "datetime",            KX_REFL_STRING, 0, 0, 0, NULL) \
  X(srcdoc,              "srcdoc",              KX_REFL_STRING, 0, 0, 0, NULL) \
  X(popoverTargetAction, "popovertargetaction", KX_REFL_STRING, 0, 0, 0, NULL) \
  X(autocapitalize,      "autocapitalize",      KX_REFL_STRING, 0, 0, 0, NULL) \
  X(enterKeyHint,        "enterkeyhint",        KX_REFL_STRING, 0, 0, 0, NULL) \
  X(encoding,            "enctype",             KX_REFL_READONLY, 0, 0, 0, NULL) \
  X(open,                "open",                KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(selected,            "selected",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(multiple,            "multiple",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(readOnly,            "readonly",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(autofocus,           "autofocus",           KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(controls,            "controls",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(loop,                "loop",                KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(muted,               "muted",               KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(autoplay,            "autoplay",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(defer,               "defer",               KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(async,               "async",               KX_REFL_BOOL,   KX_ON_SCRIPT, 0, 0, NULL) \
  X(noValidate,          "novalidate",          KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(isMap,               "ismap",               KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(reversed,            "reversed",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(playsInline,         "playsinline",         KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(inert,               "inert",               KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(noModule,            "nomodule",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(formNoValidate,      "formnovalidate",      KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(required,            "required",            KX_REFL_BOOL,   0, 0, 0, NULL) \
  X(maxLength,           "maxlength",           KX_REFL_INT,    -1, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(minLength,           "minlength",           KX_REFL_INT,    -1, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(size,                "size",                KX_REFL_INT,    0, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(cols,                "cols",                KX_REFL_INT,    20, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(span,                "span",                KX_REFL_INT,    1, 1, 1000, NULL) \
  X(colSpan,             "colspan",             KX_REFL_INT,    1, 1, 1000, NULL) \
  X(rowSpan,             "rowspan",             KX_REFL_INT,    1, 0, 65534, NULL) \
  X(width,               "width",               KX_REFL_INT,    0, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(height,              "height",              KX_REFL_INT,    0, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(start,               "start",               KX_REFL_INT,    1, KX_I32_MIN, KX_I32_MAX, NULL) \
  X(loading,             "loading",             KX_REFL_ENUM,   0, 0, 0, &kx_kw_loading) \
  X(decoding,            "decoding",            KX_REFL_ENUM,   0, 0, 0, &kx_kw_decoding) \
  X(method,              "method",              KX_REFL_ENUM,   0, 0, 0, &kx_kw_method) \
  X(crossOrigin,         "crossorigin",         KX_REFL_ENUM,   0, 0, 0, &kx_kw_crossorigin) \
  X(referrerPolicy,      "referrerpolicy",      KX_REFL_ENUM,   0, 0, 0, &kx_kw_referrer) \
  X(dir,                 "dir",                 KX_REFL_ENUM,   0, 0, 0, &kx_kw_dir) \
  X(min,                 "min",                 KX_REFL_RANGE,  0, 0, 0, NULL) \
  X(max,                 "max",                 KX_REFL_RANGE,  1, 0, 0, NULL) \
  X(low,                 "low",                 KX_REFL_RANGE,  2, 0, 0, NULL) \
  X(high,                "high",                KX_REFL_RANGE,  3, 0, 0, NULL) \
  X(optimum,             "optimum",             KX_REFL_RANGE,  4, 0, 0, NULL) \
  X(href,                "href",                KX_REFL_URL_PART, KX_PART_HREF, 0, 0, NULL) \
  X(protocol,            "href",                KX_REFL_URL_PART, KX_PART_PROTOCOL, 0, 0, NULL) \
  X(host,                "href",                KX_REFL_URL_PART, KX_PART_HOST, 0, 0, NULL) \
  X(hostname,            "href",                KX_REFL_URL_PART, KX_PART_HOSTNAME, 0, 0, NULL) \
  X(port,                "href",                KX_REFL_URL_PART, KX_PART_PORT, 0, 0, NULL) \
  X(pathname,            "href",                KX_REFL_URL_PART, KX_PART_PATHNAME, 0, 0, NULL) \
  X(search,              "href",                KX_REFL_URL_PART, KX_PART_SEARCH, 0, 0, NULL) \
  X(hash,                "href",                KX_REFL_URL_PART, KX_PART_HASH, 0, 0, NULL) \
  X(origin,              "href",                KX_REFL_URL_PART, KX_PART_ORIGIN, 0, 0, NULL) \
  X(type,                "type",                KX_REFL_TYPE,   0, 0, 0, NULL) \
  X(list,                "list",                KX_REFL_LIST,   0, 0, 0, NULL) \
  X(translate,           "translate",           KX_REFL_TRANSLATE, 0, 0, 0, NULL)
// clang-format on

// Row indexes: KX_RF_title, KX_RF_name, ...
#define KX_REFLECT_ROW_ID(prop, attr, kind, a, b, c, kw) KX_RF_##prop,
enum kx_reflect_row : int32_t { KX_REFLECT_ROWS(KX_REFLECT_ROW_ID) KX_REFLECT_ROW_COUNT };
#undef KX_REFLECT_ROW_ID
