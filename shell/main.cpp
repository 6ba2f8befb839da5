#include "shell/kx_shell.h"

int main(int argc, char **argv) { return kx_app_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Leak checking (ASan builds): fontconfig keeps patterns that Pango's font
// map caches for the life of the process where the leak checker cannot see
// them; those are not leaks of ours.
extern "C" const char *__lsan_default_suppressions(void) { return "leak:libfontconfig.so\n"; }
extern "C" const char *__lsan_default_options(void) { return "print_suppressions=0"; }
#endif
