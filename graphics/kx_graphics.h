// Public interface of the graphics APIs: the canvas element's 2D context
// (paths, transforms, styles, shadows, text, images and pixel data),
// DOMMatrix, Path2D, ImageBitmap and OffscreenCanvas.
//
// The library sits above the script host: it builds on the host's public
// services (script/kx_script.h), and the host reaches it only through the
// table kx_graphics_init installs (kx_js_set_graphics). The painter asks
// for canvas pixels through the host (kx_js_canvas_surface), never through
// this library. Whoever makes script contexts (the headless runner, the
// shell through it, tests) calls kx_graphics_init once before the first
// context; a context made without it has none of these globals, and its
// canvases have no pixels.
#pragma once

// Installs the graphics table in the script host and the finalizers of the
// Path2D and ImageBitmap classes, once per process (later calls install
// the same table again). Call before the first script context is made.
// Main thread only.
void kx_graphics_init(void);

// Records the WebGL decision for an origin (as the permission prompt would:
// 1 allowed, 0 blocked) for the rest of the process, so that runs without
// a user (tests) never block on the prompt. The origin is the document's
// scheme, host and port ("https://example.com"), the URL itself for other
// schemes, or "this page" for a page without a URL. Main thread only.
void kx_webgl_permission_set(const char *origin, int allowed);

// Test seam of the WebGL permission prompt: `cb` is called with each
// permission dialog (a GtkDialog, its message text and `user_data`) right
// after the dialog is shown and before its nested main loop runs; the test
// answers it later from that loop with gtk_dialog_response (1 the second
// button; any other response answers as the first). NULL removes the
// observer.
// Main thread only.
typedef void (*kx_webgl_prompt_cb)(void *dialog, const char *message, void *user_data);
void kx_webgl_set_prompt_observer_for_testing(kx_webgl_prompt_cb cb, void *user_data);

// ---------------------------------------------------------------------------
// The GUI toolkit (GTK 4 with GDK and GSK), loaded when first used.
//
// The executable does not link the toolkit: every function the toolkit
// exports has a stub of the same name in this library (generated at build
// time), and the first call of a stub loads the library and finds the
// function, so that a process which never opens a window (a headless run)
// never maps the toolkit and the thirty libraries it brings. Callers call
// GTK as usual. It lives here because WebGL is the lowest user of GDK; the
// shell reaches it through this library.

// The toolkit library's run-time name.
#define KX_TOOLKIT_SONAME "libgtk-4.so.1"

// Loads the toolkit now, once for the process (any thread); 1 when it is
// there. When it cannot be loaded, returns 0 and, with `error` given, sets
// it to the loader's reason (owned, free with g_free); every toolkit call
// then does nothing and answers zero, after one warning.
int kx_toolkit_load(char **error);

// 1 when the toolkit is already in the process; never loads it.
int kx_toolkit_loaded(void);
