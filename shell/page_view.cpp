// The page area of a tab: a widget as large as the view, never as large as
// the page. It is scrollable (GtkScrollable): the scrolled window around it
// hands it its two adjustments, whose upper bounds are the laid-out page's
// extent and whose page sizes are the view's size; each frame paints only
// the visible rectangle of the page at the adjustments' values, so a page
// of any height costs one view of pixels. Wheel, scroll bars, keys, find,
// fragments and scripts all scroll by setting the same adjustments.
//
// The text caret is shown by a second widget laid over the page (the caret
// layer): its blink redraws the caret's few pixels and leaves the page's
// picture as it is.
//
// Both widgets name their tab by its id, so that a frame drawn while the
// window is torn down (the tab record already freed) draws nothing.
#include <math.h>

#include "shell/shell_internal.h"

namespace {

// The share of the view one arrow step and one page step scroll, as a
// scrolled window gives them to a plain child.
constexpr double kStepShare = 0.1;
constexpr double kPageShare = 0.9;

}  // namespace

// ---------------------------------------------------------------------------
// The page view
// ---------------------------------------------------------------------------

struct KxPageView {
  GtkWidget parent_instance;
  uint32_t tab_id;
  GtkAdjustment *adjustments[2];  // horizontal, vertical; one reference each
  gulong handlers[2];             // their "value-changed" handlers
  GtkScrollablePolicy policies[2];
  double content[2];  // width and height of the laid-out page, px
};

struct KxPageViewClass {
  GtkWidgetClass parent_class;
};

enum { PROP_0, PROP_HADJUSTMENT, PROP_VADJUSTMENT, PROP_HSCROLL_POLICY, PROP_VSCROLL_POLICY };

G_DEFINE_TYPE_WITH_CODE(KxPageView, kx_page_view, GTK_TYPE_WIDGET,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, NULL))

#define KX_PAGE_VIEW(o) (G_TYPE_CHECK_INSTANCE_CAST((o), kx_page_view_get_type(), KxPageView))
#define KX_IS_PAGE_VIEW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), kx_page_view_get_type()))

// The adjustment of one axis (0 horizontal, 1 vertical) after a change of
// the view's size or of the page's extent: the range is the page (at least
// the view), the page size the view, the value kept inside the range.
static void configure_axis(KxPageView *view, int axis) {
  GtkAdjustment *adj = view->adjustments[axis];
  if (!adj) return;
  GtkWidget *w = GTK_WIDGET(view);
  double size = axis == 0 ? gtk_widget_get_width(w) : gtk_widget_get_height(w);
  if (size < 0) size = 0;
  double upper = fmax(view->content[axis], size);
  double value = fmin(fmax(gtk_adjustment_get_value(adj), 0), upper - size);
  gtk_adjustment_configure(adj, value, 0, upper, size * kStepShare, size * kPageShare, size);
}

static void on_value_changed(GtkAdjustment *adjustment, gpointer data) {
  (void)adjustment;
  gtk_widget_queue_draw(GTK_WIDGET(data));
}

static void set_adjustment(KxPageView *view, int axis, GtkAdjustment *adjustment) {
  if (adjustment && adjustment == view->adjustments[axis]) return;
  if (view->adjustments[axis]) {
    g_signal_handler_disconnect(view->adjustments[axis], view->handlers[axis]);
    g_object_unref(view->adjustments[axis]);
  }
  if (!adjustment) adjustment = gtk_adjustment_new(0, 0, 0, 0, 0, 0);
  view->adjustments[axis] = GTK_ADJUSTMENT(g_object_ref_sink(adjustment));
  view->handlers[axis] =
      g_signal_connect(adjustment, "value-changed", G_CALLBACK(on_value_changed), view);
  configure_axis(view, axis);
  g_object_notify(G_OBJECT(view), axis == 0 ? "hadjustment" : "vadjustment");
}

static void page_view_set_property(GObject *object, guint id, const GValue *value,
                                   GParamSpec *spec) {
  KxPageView *view = KX_PAGE_VIEW(object);
  switch (id) {
    case PROP_HADJUSTMENT:
    case PROP_VADJUSTMENT:
      set_adjustment(view, id == PROP_HADJUSTMENT ? 0 : 1, (GtkAdjustment *)g_value_get_object(value));
      break;
    case PROP_HSCROLL_POLICY:
    case PROP_VSCROLL_POLICY: {
      int axis = id == PROP_HSCROLL_POLICY ? 0 : 1;
      GtkScrollablePolicy policy = (GtkScrollablePolicy)g_value_get_enum(value);
      if (view->policies[axis] == policy) break;
      view->policies[axis] = policy;
      gtk_widget_queue_resize(GTK_WIDGET(view));
      g_object_notify_by_pspec(object, spec);
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void page_view_get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  KxPageView *view = KX_PAGE_VIEW(object);
  switch (id) {
    case PROP_HADJUSTMENT: g_value_set_object(value, view->adjustments[0]); break;
    case PROP_VADJUSTMENT: g_value_set_object(value, view->adjustments[1]); break;
    case PROP_HSCROLL_POLICY: g_value_set_enum(value, view->policies[0]); break;
    case PROP_VSCROLL_POLICY: g_value_set_enum(value, view->policies[1]); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void page_view_dispose(GObject *object) {
  KxPageView *view = KX_PAGE_VIEW(object);
  // Popovers (the context menu, a select's list) are its only children.
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child(GTK_WIDGET(view)))) gtk_widget_unparent(child);
  for (int axis = 0; axis < 2; axis++) {
    if (!view->adjustments[axis]) continue;
    g_signal_handler_disconnect(view->adjustments[axis], view->handlers[axis]);
    g_clear_object(&view->adjustments[axis]);
  }
  G_OBJECT_CLASS(kx_page_view_parent_class)->dispose(object);
}

// The page's extent is the natural size, so that the scrolled window shows
// its scroll bars when the page is larger than the view; the view itself
// can be as small as its parent makes it.
static void page_view_measure(GtkWidget *widget, GtkOrientation orientation, int for_size,
                              int *minimum, int *natural, int *minimum_baseline,
                              int *natural_baseline) {
  (void)for_size;
  KxPageView *view = KX_PAGE_VIEW(widget);
  double extent = view->content[orientation == GTK_ORIENTATION_HORIZONTAL ? 0 : 1];
  *minimum = 0;
  *natural = extent > 0 && extent < G_MAXINT / 2 ? (int)ceil(extent) : 0;
  *minimum_baseline = *natural_baseline = -1;
}

static void page_view_size_allocate(GtkWidget *widget, int width, int height, int baseline) {
  (void)width, (void)height, (void)baseline;
  KxPageView *view = KX_PAGE_VIEW(widget);
  configure_axis(view, 0);
  configure_axis(view, 1);
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_POPOVER(child)) gtk_popover_present(GTK_POPOVER(child));
}

static void page_view_snapshot(GtkWidget *widget, GtkSnapshot *snapshot) {
  KxPageView *view = KX_PAGE_VIEW(widget);
  int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (width < 1 || height < 1) return;
  kx_window *tab = kx_window_for_id(view->tab_id);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, (float)width, (float)height);
  cairo_t *cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  kx_window_paint_view(tab, widget, cr, width, height);
  cairo_destroy(cr);
}

static void kx_page_view_class_init(KxPageViewClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = page_view_set_property;
  object_class->get_property = page_view_get_property;
  object_class->dispose = page_view_dispose;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = page_view_measure;
  widget_class->size_allocate = page_view_size_allocate;
  widget_class->snapshot = page_view_snapshot;
  // What the drawing area it replaces was to assistive technologies.
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_IMG);
  g_object_class_override_property(object_class, PROP_HADJUSTMENT, "hadjustment");
  g_object_class_override_property(object_class, PROP_VADJUSTMENT, "vadjustment");
  g_object_class_override_property(object_class, PROP_HSCROLL_POLICY, "hscroll-policy");
  g_object_class_override_property(object_class, PROP_VSCROLL_POLICY, "vscroll-policy");
}

static void kx_page_view_init(KxPageView *view) {
  view->policies[0] = view->policies[1] = GTK_SCROLL_NATURAL;
  gtk_widget_set_overflow(GTK_WIDGET(view), GTK_OVERFLOW_HIDDEN);
}

GtkWidget *kx_page_view_new(kx_window *tab) {
  KxPageView *view = KX_PAGE_VIEW(g_object_new(kx_page_view_get_type(), NULL));
  view->tab_id = tab ? tab->id : 0;
  for (int axis = 0; axis < 2; axis++)
    if (!view->adjustments[axis]) set_adjustment(view, axis, NULL);
  return GTK_WIDGET(view);
}

void kx_page_view_set_content_size(GtkWidget *widget, double width, double height) {
  if (!widget || !KX_IS_PAGE_VIEW(widget)) return;
  KxPageView *view = KX_PAGE_VIEW(widget);
  double size[2] = {isfinite(width) && width > 0 ? width : 0,
                    isfinite(height) && height > 0 ? height : 0};
  if (size[0] == view->content[0] && size[1] == view->content[1]) return;
  view->content[0] = size[0];
  view->content[1] = size[1];
  configure_axis(view, 0);
  configure_axis(view, 1);
  // The scrolled window decides on its scroll bars from the natural size.
  gtk_widget_queue_resize(widget);
}

void kx_page_view_content_size(GtkWidget *widget, double *width, double *height) {
  int ok = widget && KX_IS_PAGE_VIEW(widget);
  if (width) *width = ok ? KX_PAGE_VIEW(widget)->content[0] : 0;
  if (height) *height = ok ? KX_PAGE_VIEW(widget)->content[1] : 0;
}

GtkAdjustment *kx_page_view_adjustment(GtkWidget *widget, int vertical) {
  if (!widget || !KX_IS_PAGE_VIEW(widget)) return NULL;
  return KX_PAGE_VIEW(widget)->adjustments[vertical ? 1 : 0];
}

// ---------------------------------------------------------------------------
// The caret layer
// ---------------------------------------------------------------------------

struct KxCaretLayer {
  GtkWidget parent_instance;
  uint32_t tab_id;
};

struct KxCaretLayerClass {
  GtkWidgetClass parent_class;
};

G_DEFINE_TYPE(KxCaretLayer, kx_caret_layer, GTK_TYPE_WIDGET)

#define KX_CARET_LAYER(o) (G_TYPE_CHECK_INSTANCE_CAST((o), kx_caret_layer_get_type(), KxCaretLayer))

// One small colour rectangle where the last paint of the page found the
// caret: in the caret's colour in its visible phase, transparent in the
// other. Only that rectangle differs between two frames of a blink, and
// the toolkit redraws no more than that. (A rectangle left out altogether
// is not always taken as a change.)
static void caret_layer_snapshot(GtkWidget *widget, GtkSnapshot *snapshot) {
  kx_window *tab = kx_window_for_id(KX_CARET_LAYER(widget)->tab_id);
  if (!tab || !tab->focused || !tab->caret_place.found || !tab->drawing_area ||
      !gtk_widget_get_mapped(tab->drawing_area))
    return;
  double ox = 0, oy = 0;
  if (!gtk_widget_translate_coordinates(tab->drawing_area, widget, 0, 0, &ox, &oy)) return;
  const kx_paint_caret *c = &tab->caret_place;
  // Inside the page view only.
  double vw = gtk_widget_get_width(tab->drawing_area), vh = gtk_widget_get_height(tab->drawing_area);
  double left = fmax(c->x, 0), top = fmax(c->y, 0);
  double right = fmin(c->x + c->width, vw), bottom = fmin(c->y + c->height, vh);
  if (!(right > left) || !(bottom > top)) return;
  GdkRGBA colour = {(float)c->rgba[0], (float)c->rgba[1], (float)c->rgba[2],
                    tab->caret_visible ? (float)c->rgba[3] : 0.0f};
  graphene_rect_t rect =
      GRAPHENE_RECT_INIT((float)(ox + left), (float)(oy + top), (float)(right - left),
                         (float)(bottom - top));
  gtk_snapshot_append_color(snapshot, &colour, &rect);
}

static void kx_caret_layer_class_init(KxCaretLayerClass *klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = caret_layer_snapshot;
}

static void kx_caret_layer_init(KxCaretLayer *layer) {
  gtk_widget_set_can_target(GTK_WIDGET(layer), FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(layer), FALSE);
}

GtkWidget *kx_caret_layer_new(kx_window *tab) {
  KxCaretLayer *layer = KX_CARET_LAYER(g_object_new(kx_caret_layer_get_type(), NULL));
  layer->tab_id = tab ? tab->id : 0;
  return GTK_WIDGET(layer);
}
