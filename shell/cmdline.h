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
