// The one loader of the libraries the engine opens on first use instead of
// linking (libpsl, libcurl, librsvg, SQLite): each user describes its
// library in a kx_lazy_lib record and asks kx_lazy_lib_load before a call.
//
// Concurrency: the first load runs once under g_once_init_enter on the
// record's state; any thread may be first, and every other thread waits for
// it. Once the state is set, the slots are written for good and read without
// a lock; kx_lazy_lib_loaded reads the state with an acquire load, so a
// caller that sees 1 also sees the slots.
#include "url/kx_url.h"

#include <gmodule.h>

// Clears every slot of lib, so that a failed load leaves no half-filled table.
static void clear_slots(const kx_lazy_lib *lib) {
  for (size_t i = 0; i < lib->n_symbols; i++) *lib->symbols[i].slot = NULL;
}

// Opens the library and fills its slots; 1 when every symbol was found.
static int lazy_open(const kx_lazy_lib *lib) {
  int flags = G_MODULE_BIND_LAZY;
  if (!(lib->flags & KX_LAZY_LIB_GLOBAL)) flags |= G_MODULE_BIND_LOCAL;
  GModule *module = g_module_open(lib->soname, (GModuleFlags)flags);
  if (!module) {
    g_warning("%s: %s could not be loaded (%s); %s", lib->area, lib->soname, g_module_error(),
              lib->without);
    return 0;
  }
  for (size_t i = 0; i < lib->n_symbols; i++) {
    const kx_lazy_symbol *entry = &lib->symbols[i];
    if (!g_module_symbol(module, entry->name, entry->slot) || !*entry->slot) {
      g_warning("%s: %s has no %s; %s", lib->area, lib->soname, entry->name, lib->without);
      clear_slots(lib);
      g_module_close(module);
      return 0;
    }
  }
  // The library stays for the life of the process: its functions are kept
  // in the slots.
  g_module_make_resident(module);
  return 1;
}

int kx_lazy_lib_load(kx_lazy_lib *lib) {
  if (g_once_init_enter(&lib->state)) g_once_init_leave(&lib->state, lazy_open(lib) ? 1 : 2);
  return lib->state == 1;
}

int kx_lazy_lib_loaded(const kx_lazy_lib *lib) {
  return __atomic_load_n(&lib->state, __ATOMIC_ACQUIRE) == 1;
}
