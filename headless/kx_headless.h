// Public interface of the headless runner (library kx_headless): one page
// loaded without any window, driven from the command line, written out as
// text, a document or box-tree dump, a PNG, a PDF or an inspection report.
//
// The shell fills a kx_headless_opts from its command line and calls
// kx_headless_run; the process exits with its result. Everything here runs
// on the main thread, and the run waits only in nested GLib main loops on
// the default main context.
#pragma once

#include <glib.h>
#include <stdint.h>

enum kx_dump_mode : int32_t {
  KX_DUMP_TEXT = 0,
  KX_DUMP_DOM = 1,
  KX_DUMP_LAYOUT = 2,
  KX_DUMP_PNG = 3,  // picture modes: 3 and 4
  KX_DUMP_PDF = 4,
  KX_DUMP_INSPECT = 5,  // no dump, the inspection report only
};

// Options of a headless run; every string is borrowed for the run.
struct kx_headless_opts {
  const char *url;  // the page; an argument, or a file URL made by the caller
  int32_t dump_mode;
  const char *output_path;  // the path after "png:" or "pdf:"
  int32_t viewport_width;   // CSS px; 0 or less means 1000
  int32_t viewport_height;  // 0: three quarters of the width
  int32_t settle_ms;        // settling time after the scripts and after actions
  int32_t time_ms;          // animation time of the second picture
  uint32_t debug_mask;      // bit n: print debug-log records of level n
  const char *act;          // action script ("click X,Y; type text; ...")
  const char *eval;         // script source evaluated after settling
  const char *inspect;      // selector list of the inspection report
  const char *inspect_at;   // point "X,Y" of the inspection report
};

// Exit statuses of a run.
enum {
  KX_HEADLESS_OK = 0,
  KX_HEADLESS_FETCH_FAILED = 1,  // the page could not be fetched in a text mode
  KX_HEADLESS_USAGE_OR_OUTPUT = 2,  // no URL, or a PNG or PDF writer failed
};

// Runs the page of the options (following up to four navigations it
// requests) and writes the result on standard output or to the output
// path; traces go to standard error. Returns the exit status. Borrows opts.
int kx_headless_run(const kx_headless_opts *opts);
// One page run at navigation depth `depth` (0 for the first page).
int kx_headless_run_one(const kx_headless_opts *opts, const char *url, int depth);
// Bit set of debug-log levels named in a comma list of level names
// ("info", "warn", "error", "render", "net", "js", any case; other items
// ignored); "all" in any case sets all 32 bits; NULL or "" gives 0.
uint32_t kx_headless_debug_mask(const char *list);
