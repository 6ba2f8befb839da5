// Inline text runs.
//
// NOTE: interim form with the final signature; it draws nothing yet.
#include "render/paint_internal.h"

void paint_inline_run(cairo_t *cr, kx_box *run, const char *search) {
  (void)cr, (void)run, (void)search;
}
