// Public interface of the Web API natives: fetch, Request, Response and
// Headers objects, XMLHttpRequest, FormData, AbortController and
// AbortSignal, the WebSocket object, blob URLs, FileReader and sendBeacon,
// TextEncoder and TextDecoder, atob and btoa, crypto, structuredClone, URL
// and URLSearchParams, and the performance timeline with
// PerformanceObserver.
//
// The library sits above the script host: it builds on the host's public
// services (script/kx_script.h), and the host reaches it only through the
// table kx_webapi_init installs (kx_js_set_webapi). Whoever makes script
// contexts (the headless runner, the shell, tests) calls kx_webapi_init
// once before the first context; a context made without it has none of
// these globals.
#pragma once

// Installs the Web API table in the script host, once per process (later
// calls do nothing harmful: they install the same table again). Main
// thread only.
void kx_webapi_init(void);
