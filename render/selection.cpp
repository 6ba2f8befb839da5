// Text selection highlight.
//
// NOTE: interim form with the final signature: the selection record does
// not exist yet, so nothing is drawn.
#include "render/kx_render.h"

void kx_selection_paint(cairo_t *cr, kx_box *root, kx_selection *selection) {
  (void)cr, (void)root, (void)selection;
}
