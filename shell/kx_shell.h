// Public interface of the browser shell: the process entry and the few
// process-wide values other subsystems may ask for.
#pragma once

#include <glib.h>
#include <stdint.h>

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

// Own executable path, borrowed; NULL when it could not be found.
const char *kx_app_self_exe(void);
// Resolves the own executable path once (argv0: the name the process was
// started by). Returns the path, borrowed.
const char *kx_app_init_self_exe(const char *argv0);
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
// Creates the folders of --dump=png:/pdf: and --screenshot= paths (mode 0700).
void kx_app_make_output_dirs(int argc, char **argv);
GLogWriterOutput kx_log_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                               gpointer user_data);
// Sets GSK_RENDERER from a renderer name (see startup.cpp).
void kx_app_select_renderer(const char *name);
// The process entry; returns the exit status.
int kx_app_main(int argc, char **argv);
