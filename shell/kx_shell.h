// Public interface of the browser shell: the process entry and the few
// process-wide values other subsystems may ask for.
#pragma once

#include <glib.h>
#include <stdint.h>

// Own executable path, borrowed; NULL when it could not be found.
const char *kx_app_self_exe(void);
// Resolves the own executable path once (argv0: the name the process was
// started by). Returns the path, borrowed.
const char *kx_app_init_self_exe(const char *argv0);
// Creates the folders of --dump=png:/pdf: and --screenshot= paths (mode 0700).
void kx_app_make_output_dirs(int argc, char **argv);
GLogWriterOutput kx_log_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                               gpointer user_data);
// Sets GSK_RENDERER from a renderer name (see startup.cpp).
void kx_app_select_renderer(const char *name);
// The process entry; returns the exit status.
int kx_app_main(int argc, char **argv);
