// Page painter entry points and paint-wide state.
//
// NOTE: interim form. It paints the canvas colour only; the box walk and the
// top layer come with the painter proper.
#include <string.h>

#include "render/paint_internal.h"

int g_paint_search_case = 0;
kx_box *g_paint_match_run = nullptr;
int g_paint_caret_visible = 0;
kx_js *g_paint_js = nullptr;
kx_anim *g_paint_anim = nullptr;
kx_box *g_paint_skip_box = nullptr;

void kx_paint_set_search(int case_sensitive, kx_box *match_run) {
  g_paint_search_case = case_sensitive;
  g_paint_match_run = match_run;
}
void kx_paint_set_caret_visible(int visible) { g_paint_caret_visible = visible; }
void kx_paint_set_js(kx_js *context) { g_paint_js = context; }
void kx_paint_set_anim(kx_anim *anim) { g_paint_anim = anim; }

void rgba_of(const kx_css_value *value, double *r, double *g, double *b, double *a) {
  if (!value || value->kind != KX_CSS_COLOR) return;
  *r = value->color.r / 255.0;
  *g = value->color.g / 255.0;
  *b = value->color.b / 255.0;
  *a = value->color.a / 255.0;
}

kx_box *find_element_box_named(kx_box *box, const char *name) {
  if (!box) return nullptr;
  if (box->node && box->node->kind == KX_NODE_ELEMENT && box->node->name &&
      strcmp(box->node->name, name) == 0)
    return box;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    kx_box *hit = find_element_box_named(c, name);
    if (hit) return hit;
  }
  return nullptr;
}

void kx_paint(cairo_t *cr, kx_box *root, const char *search) {
  (void)search;
  double r = 254 / 255.0, g = r, b = r, a = 1;
  const char *names[] = {"html", "body"};
  for (const char *name : names) {
    kx_box *box = root ? find_element_box_named(root, name) : nullptr;
    const kx_css_value *bg =
        box && box->style ? box->style->values[KX_PROP_BACKGROUND_COLOR] : nullptr;
    if (bg && bg->kind == KX_CSS_COLOR && bg->color.a > 0) {
      rgba_of(bg, &r, &g, &b, &a);
      break;
    }
  }
  cairo_save(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_paint(cr);
  cairo_restore(cr);
}

void kx_paint_with_selection(cairo_t *cr, kx_box *root, const char *search,
                             kx_selection *selection) {
  (void)selection;
  kx_paint(cr, root, search);
}
