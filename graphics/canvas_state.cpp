// The canvas table of a script context: one 2D drawing state per canvas
// element, sized from its width and height attributes and re-made when they
// change; the element methods getContext, toDataURL and toBlob; the PNG
// writer; and the surface the painter reads.
#include <math.h>
#include <string.h>

#include <utility>
#include <vector>

#include "graphics/graphics_internal.h"
#include "graphics/webgl_internal.h"

// ---------------------------------------------------------------------------
// Small shared helpers
// ---------------------------------------------------------------------------

double gfx_num(JSContext *ctx, JSValueConst value) {
  double d = NAN;
  if (JS_ToFloat64(ctx, &d, value) < 0) {
    kx_js_clear_exception(ctx);
    return NAN;
  }
  return d;
}

int32_t gfx_int(JSContext *ctx, JSValueConst value) {
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, value) < 0) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  return n;
}

// OPTIMIZATION: the drawing calls read a dozen properties each; making
// their atoms from text every time was most of a fillRect's cost. Each
// runtime (one per script context) keeps its atoms here under the address
// of the name's text until the context's teardown, behind a small table
// indexed by that address, and the runtime asked last is remembered, so a
// drawing loop finds its atoms without hashing. Main thread only.
enum { FAST_ATOMS = 64 };
struct gfx_atom_table {
  GHashTable *by_name;  // name text (borrowed) -> JSAtom
  struct {
    const char *name;  // borrowed; NULL when the slot is free
    JSAtom atom;
  } fast[FAST_ATOMS];
};
static GHashTable *g_atom_tables = NULL;  // JSRuntime* -> owned gfx_atom_table*
static JSRuntime *g_last_runtime = NULL;
static gfx_atom_table *g_last_atoms = NULL;

static gfx_atom_table *atom_table(JSRuntime *rt) {
  if (rt == g_last_runtime && g_last_atoms) return g_last_atoms;
  if (!g_atom_tables) g_atom_tables = g_hash_table_new(g_direct_hash, g_direct_equal);
  gfx_atom_table *atoms = (gfx_atom_table *)g_hash_table_lookup(g_atom_tables, rt);
  if (!atoms) {
    atoms = g_new0(gfx_atom_table, 1);
    atoms->by_name = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_hash_table_insert(g_atom_tables, rt, atoms);
  }
  g_last_runtime = rt;
  g_last_atoms = atoms;
  return atoms;
}

JSValue gfx_get(JSContext *ctx, JSValueConst obj, const char *name) {
  gfx_atom_table *atoms = atom_table(JS_GetRuntime(ctx));
  auto &slot = atoms->fast[((uintptr_t)name >> 3) % FAST_ATOMS];
  JSAtom atom;
  if (slot.name == name) {
    atom = slot.atom;
  } else {
    gpointer found = NULL;
    if (g_hash_table_lookup_extended(atoms->by_name, name, NULL, &found)) {
      atom = (JSAtom)GPOINTER_TO_UINT(found);
    } else {
      atom = JS_NewAtom(ctx, name);
      g_hash_table_insert(atoms->by_name, (gpointer)name, GUINT_TO_POINTER(atom));
    }
    slot.name = name;
    slot.atom = atom;
  }
  JSValue v = JS_GetProperty(ctx, obj, atom);
  if (JS_IsException(v)) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  return v;
}

static void free_atoms(kx_js *js) {
  gfx_atom_table *atoms =
      g_atom_tables ? (gfx_atom_table *)g_hash_table_lookup(g_atom_tables, js->runtime) : NULL;
  if (g_last_runtime == js->runtime) {
    g_last_runtime = NULL;
    g_last_atoms = NULL;
  }
  if (!atoms) return;
  GHashTableIter iter;
  gpointer atom;
  g_hash_table_iter_init(&iter, atoms->by_name);
  while (g_hash_table_iter_next(&iter, NULL, &atom))
    JS_FreeAtom(js->context, (JSAtom)GPOINTER_TO_UINT(atom));
  g_hash_table_destroy(atoms->by_name);
  g_free(atoms);
  g_hash_table_remove(g_atom_tables, js->runtime);
}

double gfx_prop_num(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = gfx_get(ctx, obj, name);
  if (JS_IsException(v)) {
    kx_js_clear_exception(ctx);
    return NAN;
  }
  double d = gfx_num(ctx, v);
  JS_FreeValue(ctx, v);
  return d;
}

int32_t gfx_prop_int(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = gfx_get(ctx, obj, name);
  if (JS_IsException(v)) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  int32_t n = gfx_int(ctx, v);
  JS_FreeValue(ctx, v);
  return n;
}

kx_node *gfx_node_of(JSValueConst value) {
  if (!JS_IsObject(value)) return NULL;
  kx_node *node = (kx_node *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_ELEMENT));
  return node && node->kind == KX_NODE_ELEMENT && node->name ? node : NULL;
}

kx_node *gfx_node_or_link(JSContext *ctx, JSValueConst value) {
  if (!JS_IsObject(value)) return NULL;
  kx_node *node = gfx_node_of(value);
  if (node) return node;
  JSValue link = kx_js_key_get(ctx, value, KX_JS_KEY_NODE);
  node = gfx_node_of(link);
  JS_FreeValue(ctx, link);
  return node;
}

kx_canvas_state *gfx_prologue(JSContext *ctx, JSValueConst this_val, kx_js **js_out) {
  kx_js *js = kx_js_from_context(ctx);
  if (js_out) *js_out = js;
  if (!js || !JS_IsObject(this_val)) return NULL;
  JSValue link = kx_js_key_get(ctx, this_val, KX_JS_KEY_NODE);
  kx_node *node = gfx_node_of(link);
  JS_FreeValue(ctx, link);
  return node ? kx_canvas_state_for(js, node) : NULL;
}

void gfx_mark_drawn(JSContext *ctx) {
  kx_js *js = kx_js_from_context(ctx);
  if (js) js->dom_mutated = 1;
}

void gfx_taint(kx_canvas_state *state, int clean) {
  if (state && !clean) state->origin_clean = 0;
}

int gfx_finite(const double *values, int count) {
  for (int i = 0; i < count; i++)
    if (!isfinite(values[i])) return 0;
  return 1;
}

int gfx_matrix_usable(const cairo_matrix_t *m) {
  const double v[6] = {m->xx, m->yx, m->xy, m->yy, m->x0, m->y0};
  if (!gfx_finite(v, 6)) return 0;
  // cairo refuses a matrix whose determinant is not finite and nonzero,
  // even where its inverse (worked out otherwise for a scale) is.
  double det = m->xx * m->yy - m->yx * m->xy;
  if (!isfinite(det) || det == 0) return 0;
  cairo_matrix_t inverse = *m;
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return 0;
  // A determinant near the smallest doubles inverts to infinities, which
  // cairo would carry into every later point.
  const double w[6] = {inverse.xx, inverse.yx, inverse.xy, inverse.yy, inverse.x0, inverse.y0};
  return gfx_finite(w, 6);
}

double gfx_matrix_stretch(const cairo_matrix_t *m) {
  // The larger singular value of the linear part, worked out on the part
  // divided by its largest entry so that no square overflows: a finite
  // transform has a finite stretch.
  double big = fmax(fmax(fabs(m->xx), fabs(m->yx)), fmax(fabs(m->xy), fabs(m->yy)));
  if (!(big > 0) || !isfinite(big)) return big > 0 ? big : 0;
  double a = m->xx / big, b = m->yx / big, c = m->xy / big, d = m->yy / big;
  double sum = a * a + b * b + c * c + d * d, det = a * d - b * c;
  double root = sqrt(fmax(0, sum * sum - 4 * det * det));
  return big * sqrt((sum + root) / 2);
}

void gfx_set_transform(kx_canvas_state *state, const cairo_matrix_t *m) {
  state->ctm = *m;
  state->ctm_usable = gfx_matrix_usable(m);
  if (state->ctm_usable) cairo_set_matrix(state->cr, m);
}

// Every path the 2D context builds ends with a current point (a closed
// subpath's is its start), so a path without one is empty.
static cairo_path_t g_empty_path = {CAIRO_STATUS_SUCCESS, NULL, 0};

// The copies are made in device space, where cairo keeps the path: they
// come back exactly, whatever the transform (one that moves the canvas by
// 1e300 leaves no digits of a path copied in user space).
cairo_path_t *gfx_path_copy(cairo_t *cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  cairo_path_t *path = cairo_copy_path(cr);
  cairo_set_matrix(cr, &m);
  return path;
}

void gfx_path_add(cairo_t *cr, const cairo_path_t *path) {
  if (!path || path->status != CAIRO_STATUS_SUCCESS || path->num_data == 0) return;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  cairo_append_path(cr, path);
  cairo_set_matrix(cr, &m);
}

cairo_path_t *gfx_path_aside(cairo_t *cr) {
  if (!cairo_has_current_point(cr)) {
    cairo_new_path(cr);
    return &g_empty_path;
  }
  cairo_path_t *path = gfx_path_copy(cr);
  cairo_new_path(cr);
  return path;
}

void gfx_path_back(cairo_t *cr, cairo_path_t *path) {
  if (!path) return;
  cairo_new_path(cr);
  if (path == &g_empty_path) return;
  gfx_path_add(cr, path);
  cairo_path_destroy(path);
}

gfx_path *gfx_canvas_path(kx_canvas_state *state) {
  state->path.m = state->ctm;
  return &state->path;
}

// 1 when the segment a-b meets `box` (x1, y1, x2, y2).
static int segment_meets(const double a[2], const double b[2], const double box[4]) {
  // Liang-Barsky: the segment is a + t (b - a) for t in [0, 1], cut down
  // by each side of the box in turn.
  double d[2] = {b[0] - a[0], b[1] - a[1]}, t0 = 0, t1 = 1;
  for (int axis = 0; axis < 2; axis++) {
    double low = box[axis] - a[axis], high = box[axis + 2] - a[axis];
    if (d[axis] == 0) {
      if (low > 0 || high < 0) return 0;
      continue;
    }
    double u = low / d[axis], v = high / d[axis];
    if (u > v) std::swap(u, v);
    t0 = fmax(t0, u);
    t1 = fmin(t1, v);
  }
  return t1 >= t0;
}

// The user-space box about the clip of `cr` whose lines cairo dashes: the
// clip's device extents grown by how far cairo takes a stroke to reach
// from its path (half the width, more for square caps and miters), and a
// pixel more.
static void dash_bounds(cairo_t *cr, double box[4]) {
  box[0] = box[1] = -INFINITY;
  box[2] = box[3] = INFINITY;
  cairo_matrix_t m, inverse;
  cairo_get_matrix(cr, &m);
  inverse = m;
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return;
  cairo_identity_matrix(cr);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_set_matrix(cr, &m);
  double reach = cairo_get_line_cap(cr) == CAIRO_LINE_CAP_SQUARE ? M_SQRT1_2 : 0.5;
  if (cairo_get_line_join(cr) == CAIRO_LINE_JOIN_MITER)
    reach = fmax(reach, M_SQRT2 * cairo_get_miter_limit(cr));
  reach = reach * cairo_get_line_width(cr) * gfx_matrix_stretch(&m) + 1;
  const double corners[4][2] = {
      {x1 - reach, y1 - reach}, {x2 + reach, y1 - reach}, {x1 - reach, y2 + reach}, {x2 + reach, y2 + reach}};
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (const auto &c : corners) {
    double x = c[0], y = c[1];
    cairo_matrix_transform_point(&inverse, &x, &y);
    lo[0] = fmin(lo[0], x), lo[1] = fmin(lo[1], y);
    hi[0] = fmax(hi[0], x), hi[1] = fmax(hi[1], y);
  }
  // A box that is no number leaves every line counted.
  if (lo[0] <= hi[0] && lo[1] <= hi[1]) box[0] = lo[0], box[1] = lo[1], box[2] = hi[0], box[3] = hi[1];
}

void gfx_bound_dashes(cairo_t *cr, int whole) {
  int count = cairo_get_dash_count(cr);
  if (count == 0) return;
  std::vector<double> dashes((size_t)count);
  double offset, period = 0;
  cairo_get_dash(cr, dashes.data(), &offset);
  for (double d : dashes) period += d;
  // cairo steps through every dash of each line that comes near the clip,
  // along the whole line however little of it shows, and passes over the
  // other lines at once (it cuts curves into lines first). The count is
  // the length in user space of the lines near the clip (curves by their
  // control polygon, never shorter), which a transform that squeezes one
  // direction to almost nothing makes huge. A hit test dashes the whole
  // path. Walked only as far as the bound.
  double box[4] = {-INFINITY, -INFINITY, INFINITY, INFINITY};
  if (!whole) dash_bounds(cr, box);
  double limit = period / count * KX_CANVAS_MAX_DASHES, length = 0;
  cairo_path_t *path = cairo_copy_path(cr);
  double start[2] = {0, 0}, last[2] = {0, 0};
  for (int i = 0; i < path->num_data && length <= limit; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        start[0] = last[0] = d[1].point.x;
        start[1] = last[1] = d[1].point.y;
        break;
      case CAIRO_PATH_LINE_TO:
      case CAIRO_PATH_CLOSE_PATH: {
        const double next[2] = {d->header.type == CAIRO_PATH_LINE_TO ? d[1].point.x : start[0],
                                d->header.type == CAIRO_PATH_LINE_TO ? d[1].point.y : start[1]};
        if (segment_meets(last, next, box)) length += hypot(next[0] - last[0], next[1] - last[1]);
        last[0] = next[0];
        last[1] = next[1];
        break;
      }
      case CAIRO_PATH_CURVE_TO: {
        double lo[2] = {last[0], last[1]}, hi[2] = {last[0], last[1]}, polygon = 0;
        for (int k = 1; k <= 3; k++) {
          polygon += hypot(d[k].point.x - last[0], d[k].point.y - last[1]);
          last[0] = d[k].point.x;
          last[1] = d[k].point.y;
          lo[0] = fmin(lo[0], last[0]), lo[1] = fmin(lo[1], last[1]);
          hi[0] = fmax(hi[0], last[0]), hi[1] = fmax(hi[1], last[1]);
        }
        if (hi[0] >= box[0] && lo[0] <= box[2] && hi[1] >= box[1] && lo[1] <= box[3])
          length += polygon;
        break;
      }
    }
  }
  cairo_path_destroy(path);
  if (!(length <= limit)) cairo_set_dash(cr, NULL, 0, 0);
}

// ---------------------------------------------------------------------------
// The canvas table
// ---------------------------------------------------------------------------

static void state_defaults(kx_canvas_state *state) {
  for (int i = 0; i < 3; i++) state->fill[i] = state->stroke[i] = 0;
  state->fill[3] = state->stroke[3] = 1;
  state->line_width = 1;
  g_free(state->font);
  state->font = g_strdup("10px sans-serif");
  if (state->fill_pattern) cairo_pattern_destroy(state->fill_pattern);
  if (state->stroke_pattern) cairo_pattern_destroy(state->stroke_pattern);
  state->fill_pattern = state->stroke_pattern = NULL;
  state->patterns_clean = 1;
  for (int i = 0; i < 4; i++) state->shadow[i] = 0;
  state->shadow_blur = state->shadow_offset_x = state->shadow_offset_y = 0;
}

void kx_canvas_state_free(kx_canvas_state *state) {
  if (!state) return;
  if (state->saved) g_array_free(state->saved, TRUE);
  if (state->pango) g_object_unref(state->pango);
  if (state->plain_pango) g_object_unref(state->plain_pango);
  if (state->font_desc) pango_font_description_free(state->font_desc);
  g_free(state->font_key);
  if (state->fill_pattern) cairo_pattern_destroy(state->fill_pattern);
  if (state->stroke_pattern) cairo_pattern_destroy(state->stroke_pattern);
  if (state->cr) cairo_destroy(state->cr);
  if (state->surface) cairo_surface_destroy(state->surface);
  g_free(state->font);
  for (auto &slot : state->colour_cache)
    for (auto &entry : slot) g_free(entry.text);
  g_free(state);
}

static int32_t attr_side(const char *text, int32_t fallback) {
  if (!text || !*text) return fallback;
  int64_t n = kx_parse_int(text, fallback, 0, KX_CANVAS_MAX_SIDE);
  return n < 1 ? fallback : (int32_t)n;
}

// Both attributes in one walk over the element's attributes (every drawing
// call asks, to notice a resize), the first of each name as the element's
// own lookup would find it.
void kx_canvas_size_of(const kx_node *node, int32_t *width, int32_t *height) {
  const char *w = NULL, *h = NULL;
  for (const kx_attr *a = node->attrs; a && (!w || !h); a = a->next) {
    char first = g_ascii_tolower(a->name[0]);
    if (first == 'w' && !w && g_ascii_strcasecmp(a->name, "width") == 0) w = a->value;
    if (first == 'h' && !h && g_ascii_strcasecmp(a->name, "height") == 0) h = a->value;
  }
  *width = attr_side(w, 300);
  *height = attr_side(h, 150);
}

// A freed canvas element takes its record with it, so that a node made
// later at the same address never finds it.
static void canvas_node_freed(kx_node *node, void *user_data) {
  kx_js *js = (kx_js *)user_data;
  if (js->graphics->canvases) g_hash_table_remove(js->graphics->canvases, node);
}

// A cairo context in its error state ignores every later call. The calls
// keep cairo away from what would cause one; should cairo still fail (an
// allocation inside it, say), the canvas gets a fresh context on the same
// pixels with its transform, and loses only its clip and open saves.
static void recover_context(kx_canvas_state *state) {
  cairo_t *cr = cairo_create(state->surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return;
  }
  cairo_destroy(state->cr);
  state->cr = cr;
  cairo_set_tolerance(cr, KX_CANVAS_TOLERANCE);
  if (state->ctm_usable) cairo_set_matrix(cr, &state->ctm);
  g_array_set_size(state->saved, 0);
  gfx_path_init_canvas(&state->path, cr, state->width, state->height, &state->ctm,
                       KX_CANVAS_PATH_REACH);
  state->path_points = 0;
  state->clip_edges = state->clip_crossings = 0;
}

kx_canvas_state *kx_canvas_state_peek(kx_js *js, kx_node *node) {
  if (!js || !node || !js->graphics || !js->graphics->canvases) return NULL;
  return (kx_canvas_state *)g_hash_table_lookup(js->graphics->canvases, node);
}

// Canvases a script drops keep their bitmaps until a later frame's
// collection of detached nodes frees them, so a script making many in one
// task would keep them all. Once bitmaps of this many bytes were made since
// the last look, the wrappers no script can reach any more are collected
// and the records of the canvases left without one are freed (the nodes
// stay until that collection: a caller up the stack may hold them).
#define GFX_COLLECT_BYTES ((int64_t)64 << 20)
// What a record costs besides its pixels (its cairo context, paths, text).
#define GFX_RECORD_BYTES 16384

static void drop_unreachable_canvases(kx_js *js) {
  GPtrArray *roots = g_ptr_array_new();
  GHashTable *canvases = js->graphics->canvases;
  if (kx_js_find_unreachable_detached(js, roots) > 0 && canvases) {
    GHashTable *unreachable = g_hash_table_new(g_direct_hash, g_direct_equal);
    for (guint i = 0; i < roots->len; i++) g_hash_table_add(unreachable, g_ptr_array_index(roots, i));
    GPtrArray *drop = g_ptr_array_new();
    GHashTableIter iter;
    gpointer key;
    g_hash_table_iter_init(&iter, canvases);
    while (g_hash_table_iter_next(&iter, &key, NULL)) {
      kx_node *root = (kx_node *)key;
      while (root->parent) root = root->parent;
      if (g_hash_table_contains(unreachable, root)) g_ptr_array_add(drop, key);
    }
    for (guint i = 0; i < drop->len; i++) g_hash_table_remove(canvases, g_ptr_array_index(drop, i));
    g_ptr_array_free(drop, TRUE);
    g_hash_table_destroy(unreachable);
  }
  g_ptr_array_free(roots, TRUE);
}

kx_canvas_state *kx_canvas_state_for(kx_js *js, kx_node *node) {
  if (!js || !node || !js->graphics) return NULL;
  kx_js_graphics_part *part = js->graphics;
  if (!part->canvases) {
    part->canvases = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL,
                                           (GDestroyNotify)kx_canvas_state_free);
    part->canvas_hook_id = kx_node_free_hook_add(canvas_node_freed, js);
  }
  int32_t width, height;
  kx_canvas_size_of(node, &width, &height);
  kx_canvas_state *state = (kx_canvas_state *)g_hash_table_lookup(part->canvases, node);
  if (state && state->width == width && state->height == height) {
    if (cairo_status(state->cr) != CAIRO_STATUS_SUCCESS) recover_context(state);
    return state;
  }
  if (state) g_hash_table_remove(part->canvases, node);
  part->canvas_bytes_made += (int64_t)width * height * 4 + GFX_RECORD_BYTES;
  if (part->canvas_bytes_made > GFX_COLLECT_BYTES) {
    part->canvas_bytes_made = 0;
    drop_unreachable_canvases(js);
  }

  // The sides are bounded above, so the allocation is too; cairo may still
  // fail, and a surface or context in its error state is never kept.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return NULL;
  }
  cairo_t *cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return NULL;
  }
  cairo_set_tolerance(cr, KX_CANVAS_TOLERANCE);
  state = g_new0(kx_canvas_state, 1);
  state->width = width;
  state->height = height;
  state->surface = surface;
  state->cr = cr;
  state->origin_clean = 1;
  cairo_matrix_init_identity(&state->ctm);
  state->ctm_usable = 1;
  state->saved = g_array_new(FALSE, FALSE, sizeof(gfx_saved_ctm));
  gfx_path_init_canvas(&state->path, cr, width, height, &state->ctm, KX_CANVAS_PATH_REACH);
  state_defaults(state);
  g_hash_table_insert(part->canvases, node, state);
  return state;
}

void gfx_teardown(kx_js *js) {
  kx_js_graphics_part *part = js->graphics;
  if (part) {
    if (part->canvas_hook_id) kx_node_free_hook_remove(part->canvas_hook_id);
    part->canvas_hook_id = 0;
    if (part->canvases) g_hash_table_destroy(part->canvases);
    part->canvases = NULL;
  }
  free_atoms(js);
}

cairo_surface_t *gfx_canvas_surface(kx_js *js, kx_node *node) {
  cairo_surface_t *webgl = kx_webgl_canvas_surface(node);
  if (webgl) return webgl;
  kx_canvas_state *state = kx_canvas_state_peek(js, node);
  if (!state) return NULL;
  cairo_surface_flush(state->surface);
  return state->surface;
}

// ---------------------------------------------------------------------------
// PNG output and the tainted-canvas error
// ---------------------------------------------------------------------------

cairo_status_t kx_canvas_png_write(void *closure, const unsigned char *data, unsigned int length) {
  g_byte_array_append((GByteArray *)closure, data, length);
  return CAIRO_STATUS_SUCCESS;
}

GByteArray *gfx_png_bytes(cairo_surface_t *surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return NULL;
  cairo_surface_flush(surface);
  GByteArray *png = g_byte_array_new();
  if (cairo_surface_write_to_png_stream(surface, kx_canvas_png_write, png) !=
      CAIRO_STATUS_SUCCESS) {
    g_byte_array_unref(png);
    return NULL;
  }
  return png;
}

JSValue gfx_png_blob(JSContext *ctx, const GByteArray *png) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue blob_ctor = JS_GetPropertyStr(ctx, global, "Blob");
  JS_FreeValue(ctx, global);
  if (!JS_IsFunction(ctx, blob_ctor)) {
    JS_FreeValue(ctx, blob_ctor);
    kx_js_clear_exception(ctx);
    return JS_NULL;
  }
  JSValue buffer = JS_NewArrayBufferCopy(ctx, png->data, png->len);
  JSValue parts = JS_NewArray(ctx);
  JS_SetPropertyUint32(ctx, parts, 0, buffer);
  JSValue options = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, options, "type", JS_NewString(ctx, "image/png"));
  JSValueConst args[2] = {parts, options};
  JSValue blob = JS_CallConstructor(ctx, blob_ctor, 2, args);
  JS_FreeValue(ctx, parts);
  JS_FreeValue(ctx, options);
  JS_FreeValue(ctx, blob_ctor);
  if (JS_IsException(blob)) {
    kx_js_clear_exception(ctx);
    return JS_NULL;
  }
  return blob;
}

static const char k_tainted[] = "The canvas has been tainted by cross-origin data.";

// The page's DOMException when it constructs, else an Error named
// "SecurityError".
JSValue gfx_security_error(JSContext *ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMException");
  JS_FreeValue(ctx, global);
  if (JS_IsFunction(ctx, ctor)) {
    JSValue args[2] = {JS_NewString(ctx, k_tainted), JS_NewString(ctx, "SecurityError")};
    JSValue error = JS_CallConstructor(ctx, ctor, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, ctor);
    if (!JS_IsException(error)) return error;
    kx_js_clear_exception(ctx);
  } else {
    JS_FreeValue(ctx, ctor);
  }
  return js_win_named_error(ctx, "SecurityError", k_tainted);
}

JSValue gfx_throw_security(JSContext *ctx) { return JS_Throw(ctx, gfx_security_error(ctx)); }

// ---------------------------------------------------------------------------
// Element methods
// ---------------------------------------------------------------------------

// getContext(type[, attributes]): "2d" (or no string at all) gives a new 2D
// context object over the element's drawing state; other names give null.
static JSValue kx_element_getContext(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = gfx_node_of(this_val);
  if (!js || !node) return JS_NULL;
  if (argc >= 1 && JS_IsString(argv[0])) {
    const char *type = JS_ToCString(ctx, argv[0]);
    int is_2d = type && strcmp(type, "2d") == 0;
    int32_t webgl = !type ? 0
                    : strcmp(type, "webgl") == 0 || strcmp(type, "experimental-webgl") == 0 ? 1
                    : strcmp(type, "webgl2") == 0                                          ? 2
                                                                                           : 0;
    JS_FreeCString(ctx, type);
    if (webgl)
      return kx_webgl_get_context(ctx, js, this_val, node, webgl,
                                  argc >= 2 ? argv[1] : JS_UNDEFINED, argc >= 2);
    if (!is_2d) return JS_NULL;
  }
  kx_canvas_state *state = kx_canvas_state_for(js, node);
  if (!state) return JS_NULL;
  return gfx_context_2d_new(ctx, this_val, state, argc >= 2 ? argv[1] : JS_UNDEFINED, argc >= 2);
}

// toDataURL(): the bitmap as a PNG data URL ("data:," when there is none);
// a tainted canvas throws.
static JSValue kx_element_toDataURL(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = gfx_node_of(this_val);
  kx_canvas_state *state = js && node ? kx_canvas_state_for(js, node) : NULL;
  if (!state) return JS_NewString(ctx, "data:,");
  if (!state->origin_clean) return gfx_throw_security(ctx);
  GByteArray *png = gfx_png_bytes(state->surface);
  if (!png) return JS_NewString(ctx, "data:,");
  gchar *b64 = g_base64_encode(png->data, png->len);
  g_byte_array_unref(png);
  gchar *url = g_strconcat("data:image/png;base64,", b64, NULL);
  JSValue result = JS_NewString(ctx, url);
  g_free(url);
  g_free(b64);
  return result;
}

// toBlob(callback): the callback gets a Blob of the PNG (or null when
// encoding failed) from an idle of the main loop. A tainted canvas throws.
struct to_blob_job {
  kx_js *js;
  JSContext *ctx;
  JSValue callback;  // owned
  JSValue blob;      // owned
  guint source;
};

static GPtrArray *g_blob_jobs = NULL;  // pending jobs, main thread only

static void blob_job_free(to_blob_job *job) {
  JS_FreeValue(job->ctx, job->callback);
  JS_FreeValue(job->ctx, job->blob);
  g_free(job);
}

static gboolean to_blob_idle(gpointer data) {
  to_blob_job *job = (to_blob_job *)data;
  kx_js *js = job->js;
  // A script that pumps the main loop from inside gets the callback after
  // it returns.
  if (js->in_pump) return G_SOURCE_CONTINUE;
  g_ptr_array_remove(g_blob_jobs, job);
  kx_js_entry entry;
  if (!kx_js_entry_begin(js, &entry)) {
    blob_job_free(job);
    return G_SOURCE_REMOVE;
  }
  JSValue result = JS_Call(job->ctx, job->callback, JS_UNDEFINED, 1, (JSValueConst *)&job->blob);
  if (JS_IsException(result)) kx_js_clear_exception(job->ctx);
  JS_FreeValue(job->ctx, result);
  blob_job_free(job);
  kx_js_entry_end(js, &entry);
  return G_SOURCE_REMOVE;
}

static JSValue kx_element_toBlob(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = gfx_node_of(this_val);
  if (!js || !node || argc < 1 || !JS_IsFunction(ctx, argv[0]))
    return JS_ThrowTypeError(ctx, "toBlob: callback required");
  kx_canvas_state *state = kx_canvas_state_for(js, node);
  if (state && !state->origin_clean) return gfx_throw_security(ctx);
  GByteArray *png = state ? gfx_png_bytes(state->surface) : NULL;
  JSValue blob = png ? gfx_png_blob(ctx, png) : JS_NULL;
  if (png) g_byte_array_unref(png);
  to_blob_job *job = g_new0(to_blob_job, 1);
  job->js = js;
  job->ctx = ctx;
  job->callback = JS_DupValue(ctx, argv[0]);
  job->blob = blob;
  if (!g_blob_jobs) g_blob_jobs = g_ptr_array_new();
  g_ptr_array_add(g_blob_jobs, job);
  job->source = g_idle_add(to_blob_idle, job);
  return JS_UNDEFINED;
}

// Pending toBlob callbacks of a context that goes away are dropped unrun.
static void drop_blob_jobs(kx_js *js) {
  if (!g_blob_jobs) return;
  for (guint i = g_blob_jobs->len; i-- > 0;) {
    to_blob_job *job = (to_blob_job *)g_ptr_array_index(g_blob_jobs, i);
    if (job->js != js) continue;
    g_source_remove(job->source);
    g_ptr_array_remove_index(g_blob_jobs, i);
    blob_job_free(job);
  }
}

void gfx_install_element_methods(JSContext *ctx) {
  JSValue proto = JS_GetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_ELEMENT));
  if (JS_IsObject(proto)) {
    kx_js_set_fn(ctx, proto, "getContext", kx_element_getContext, 1);
    kx_js_set_fn(ctx, proto, "toDataURL", kx_element_toDataURL, 0);
    kx_js_set_fn(ctx, proto, "toBlob", kx_element_toBlob, 1);
  }
  JS_FreeValue(ctx, proto);
}

// ---------------------------------------------------------------------------
// The table the script host calls
// ---------------------------------------------------------------------------

static void graphics_install(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step) {
  if (!js->graphics) js->graphics = g_new0(kx_js_graphics_part, 1);
  if (step != KX_JS_GRAPHICS_GLOBALS) return;
  gfx_install_bitmaps(ctx, global);
  gfx_install_dommatrix(ctx, global);
  gfx_install_path2d(ctx, global);
  gfx_install_element_methods(ctx);
}

static void graphics_teardown(kx_js *js) {
  drop_blob_jobs(js);
  gfx_teardown(js);
}

static void graphics_part_free(kx_js *js) {
  g_free(js->graphics);
  js->graphics = NULL;
}

static const kx_js_graphics k_graphics_table = {graphics_install, graphics_teardown,
                                                gfx_canvas_surface, graphics_part_free};

void kx_graphics_init(void) {
  JSClassDef path_def = {};
  path_def.class_name = "Path2D";
  path_def.finalizer = kx_path2d_finalizer;
  kx_js_class_define(KX_JS_CLASS_PATH2D, &path_def);
  JSClassDef bitmap_def = {};
  bitmap_def.class_name = "ImageBitmap";
  bitmap_def.finalizer = kx_image_bitmap_finalizer;
  kx_js_class_define(KX_JS_CLASS_IMAGE_BITMAP, &bitmap_def);
  kx_js_set_graphics(&k_graphics_table);
}
