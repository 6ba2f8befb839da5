// Private to the shell: the command line as the process start reads it.
// Only the start-up (startup.cpp) and its tests include it, so that the
// headless runner's options reach no other file of the shell.
#pragma once

#include "headless/kx_headless.h"

// What the command line asked for, besides the headless options.
struct kx_cmdline {
  kx_headless_opts headless;
  int print_config;  // --print-config was seen (parsing stopped there)
  int headless_mode;
  int dump_given;
  const char *gsk_renderer;  // borrowed, NULL when not given
  const char *proxy;         // borrowed, NULL when not given
};

// Fills `out` from the arguments after the first. Borrows argv.
void kx_app_parse_options(int argc, char **argv, kx_cmdline *out);

// What the arguments ask for before anything starts.
enum kx_args_kind {
  KX_ARGS_RUN,      // a run of a mode
  KX_ARGS_HELP,     // --help: the options are printed
  KX_ARGS_VERSION,  // --version
  KX_ARGS_UNKNOWN,  // an argument that begins with "-" and is no option
};
// Looks at the arguments after the first up to --print-config (after which
// nothing is looked at); the first of --help, --version or an unknown
// option decides. *unknown gets that argument (borrowed), else NULL.
kx_args_kind kx_app_check_arguments(int argc, char **argv, const char **unknown);
// The usage line and every option, one line each. Returns owned.
char *kx_app_usage_text(void);
