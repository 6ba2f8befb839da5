/*
 * Hands the command line to kx_app_main and returns its exit status.
 */
#include "shell/kx_shell.h"

int main(int argc, char **argv) { return kx_app_main(argc, argv); }
