// The GUI toolkit (GTK 4 with GDK and GSK), loaded when first used.
//
// The executable does not link the toolkit: every function the toolkit
// exports has a stub of the same name here, and the first call of a stub
// loads the library and finds the function, so that a process which never
// opens a window (a headless run) never maps the toolkit and the thirty
// libraries it brings. Callers call GTK as usual.
#ifndef KX_TOOLKIT_H
#define KX_TOOLKIT_H

// The toolkit library's run-time name.
#define KX_TOOLKIT_SONAME "libgtk-4.so.1"

// Loads the toolkit now, once for the process (any thread); 1 when it is
// there. When it cannot be loaded, returns 0 and, with `error` given, sets
// it to the loader's reason (owned, free with g_free); every toolkit call
// then does nothing and answers zero, after one warning.
int kx_toolkit_load(char **error);

// 1 when the toolkit is already in the process; never loads it.
int kx_toolkit_loaded(void);

#endif
