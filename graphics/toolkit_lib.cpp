// The toolkit's loader and the dispatcher behind its stubs.
//
// Each stub (toolkit_stubs.c, generated at build time from the library's
// exports) puts its index in %r11 and jumps to kx_toolkit_dispatch. The
// dispatcher jumps straight to the function once its slot is filled; on a
// stub's first call it saves the argument registers, asks
// kx_toolkit_resolve for the address, restores them and jumps there, so the
// function receives its arguments (variadic ones included: %al is kept) and
// returns to the stub's caller as if called directly.
//
// Resolution loads the library once (g_once, any thread may be first) and
// looks the one name up in it; two threads resolving the same slot store
// the same address. When the library or a function is missing, one warning
// says so and the slot gets a function that does nothing and answers zero,
// so that a caller without a window (a dialog helper, a GL context request)
// sees "no display" rather than a crash; the window itself checks
// kx_toolkit_load first and ends with a clear error.
#include "graphics/kx_graphics.h"

#include <dlfcn.h>
#include <glib.h>
#include <gmodule.h>
#include <stdint.h>

#if !defined(KX_TOOLKIT_LINKED)

extern "C" {
// The generated tables: one slot and one name per exported function.
extern const unsigned kx_toolkit_count __attribute__((visibility("hidden")));
extern void *kx_toolkit_slots[] __attribute__((visibility("hidden")));
extern const char kx_toolkit_names[] __attribute__((visibility("hidden")));
extern const uint32_t kx_toolkit_name_offsets[] __attribute__((visibility("hidden")));

void *kx_toolkit_resolve(uint32_t index) __attribute__((visibility("hidden")));
void kx_toolkit_nothing(void) __attribute__((visibility("hidden")));
}

// Entry with the index in %r11 and the caller's arguments in place; the
// stack is as the caller left it (return address on top). %r10 and %r11
// are free to use between calls in the x86-64 calling convention.
// (Pushed and popped: the compiler's current section stays as it was.)
__asm__(
    ".pushsection .text\n"
    ".globl kx_toolkit_dispatch\n"
    ".hidden kx_toolkit_dispatch\n"
    ".type kx_toolkit_dispatch, @function\n"
    "kx_toolkit_dispatch:\n"
    "  leaq kx_toolkit_slots(%rip), %r10\n"
    "  movq (%r10,%r11,8), %r10\n"
    "  testq %r10, %r10\n"
    "  jz 1f\n"
    "  jmp *%r10\n"
    "1:\n"
    // Return address + %rbp + 8 registers + 128 bytes of vector registers
    // leave the stack 16-byte aligned for the call.
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  pushq %r11\n"
    "  subq $128, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  movl %r11d, %edi\n"
    "  call kx_toolkit_resolve\n"
    "  movq %rax, %r10\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %r11\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbp\n"
    "  jmp *%r10\n"
    ".size kx_toolkit_dispatch, .-kx_toolkit_dispatch\n"
    // The stand-in of a missing function: zero in the integer and vector
    // result registers.
    ".globl kx_toolkit_nothing\n"
    ".hidden kx_toolkit_nothing\n"
    ".type kx_toolkit_nothing, @function\n"
    "kx_toolkit_nothing:\n"
    "  xorl %eax, %eax\n"
    "  xorl %edx, %edx\n"
    "  pxor %xmm0, %xmm0\n"
    "  pxor %xmm1, %xmm1\n"
    "  ret\n"
    ".size kx_toolkit_nothing, .-kx_toolkit_nothing\n"
    ".popsection\n");

namespace {

GModule *g_module = NULL;
char *g_load_error = NULL;  // the loader's reason when loading failed

#if defined(KX_KEEP_GL_DRIVER)
// Sanitizer and fuzz builds. Opening a display, GTK probes GL: EGL loads
// Mesa's driver and unloads it again, and what the driver set up once for
// the whole process (from its own globals) is then reachable from nowhere,
// so the leak checker reports it at exit as a leak of no module it can
// name. The driver is loaded here first and never unloaded
// (RTLD_NODELETE): EGL and GLX then load this same copy, and what it keeps
// stays in reach of its globals. Mesa's drivers for every device are links
// to this one file, so keeping it keeps whichever the probe picks.
void keep_gl_driver(void) {
  if (!g_file_test(KX_KEEP_GL_DRIVER, G_FILE_TEST_EXISTS)) return;
  if (!dlopen(KX_KEEP_GL_DRIVER, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE))
    g_warning("toolkit: could not keep the GL driver %s loaded: %s", KX_KEEP_GL_DRIVER, dlerror());
}
#endif

int load_library(void) {
#if defined(KX_KEEP_GL_DRIVER)
  keep_gl_driver();
#endif
  // Bound globally, as a linked toolkit would be: the toolkit's own modules
  // (input methods, media, printing) expect to find it in the process.
  g_module = g_module_open(KX_TOOLKIT_SONAME, G_MODULE_BIND_LAZY);
  if (g_module) {
    g_module_make_resident(g_module);
    return 1;
  }
  g_load_error = g_strdup(g_module_error());
  return 0;
}

int library_ready(void) {
  static gsize state = 0;  // 0 until the first load ends; then 1 loaded, 2 missing
  if (g_once_init_enter(&state)) g_once_init_leave(&state, load_library() ? 1 : 2);
  return state == 1;
}

}  // namespace

#endif

#if defined(KX_TOOLKIT_LINKED)

// Linked as usual (processors without the stubs): always there.
int kx_toolkit_load(char **error) {
  (void)error;
  return 1;
}

int kx_toolkit_loaded(void) { return 1; }

#else

int kx_toolkit_load(char **error) {
  int ok = library_ready();
  if (!ok && error) *error = g_strdup(g_load_error ? g_load_error : "unknown reason");
  return ok;
}

int kx_toolkit_loaded(void) {
  if (g_atomic_pointer_get(&g_module)) return 1;
  // Linked or loaded by someone else (a test program linking it).
  void *handle = dlopen(KX_TOOLKIT_SONAME, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != NULL;
}

void *kx_toolkit_resolve(uint32_t index) {
  void *fn = NULL;
  const char *name = index < kx_toolkit_count ? kx_toolkit_names + kx_toolkit_name_offsets[index] : "?";
  if (library_ready()) {
    if (!g_module_symbol(g_module, name, &fn)) fn = NULL;
    if (!fn) g_warning("toolkit: %s has no %s; the call does nothing", KX_TOOLKIT_SONAME, name);
  } else {
    static gsize warned = 0;
    if (g_once_init_enter(&warned)) {
      g_warning("toolkit: %s could not be loaded (%s); no window can be shown", KX_TOOLKIT_SONAME,
                g_load_error ? g_load_error : "unknown reason");
      g_once_init_leave(&warned, 1);
    }
  }
  if (!fn) fn = (void *)kx_toolkit_nothing;
  if (index < kx_toolkit_count) g_atomic_pointer_set(&kx_toolkit_slots[index], fn);
  return fn;
}

#endif
