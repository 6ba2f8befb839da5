// Zoom of a tab (steps, pinch, the same page laid out again), text
// selection by dragging, and HTML drag and drop: its events in order, the
// DataTransfer of links and images, and the borrowed drag state, which
// never outlives its nodes or its script context.
#include <math.h>

#include <string>

#include "tests/shell/tab_fixture.h"

namespace {

class ShellZoomDrag : public kx_tab_test {};

// ---------------------------------------------------------------------------
// Zoom
// ---------------------------------------------------------------------------

TEST(ShellZoom, StepsAndPinchesStayBetweenTheBounds) {
  struct step_case {
    double from;
    int in;  // 1 zoom in, 0 zoom out
    double expected;
  };
  const step_case steps[] = {
      {1.0, 1, 1.1}, {1.0, 0, 1.0 / 1.1}, {4.6, 1, 5.0}, {5.0, 1, 5.0},
      {0.42, 0, 0.4}, {0.4, 0, 0.4},
  };
  for (const step_case &c : steps) {
    kx_window tab = {};
    tab.zoom = c.from;
    if (c.in)
      kx_window_zoom_in(&tab);
    else
      kx_window_zoom_out(&tab);
    EXPECT_NEAR(tab.zoom, c.expected, 1e-9) << c.from << (c.in ? " in" : " out");
  }
  struct pinch_case {
    double at_start, current, scale, expected;
  };
  const pinch_case pinches[] = {
      {1.0, 1.0, 2.0, 2.0},
      {3.0, 3.0, 2.0, 5.0},
      {1.0, 1.0, 0.1, 0.4},
      // No factor stored at the start: the current zoom.
      {0.0, 1.5, 2.0, 3.0},
      // A change under 0.001 is no change.
      {1.0, 1.0, 1.0005, 1.0},
  };
  for (const pinch_case &c : pinches) {
    kx_window tab = {};
    tab.zoom = c.current;
    tab.zoom_at_gesture_start = c.at_start;
    kx_window_pinch_end(&tab, c.scale);
    EXPECT_NEAR(tab.zoom, c.expected, 1e-9) << c.at_start << " x " << c.scale;
  }
}

// A zoom change lays the same document out again: what scripts built and
// what the user typed stay, the script context goes on running, and the
// focused input keeps its caret.
TEST_F(ShellZoomDrag, AZoomChangeKeepsTheDocumentItsScriptsAndItsForms) {
  html("/zoom-page",
       "<p id=p>text</p><input id=i><script>var p = document.createElement('p');"
       "p.id = 'made'; document.body.appendChild(p); var clicks = 0;"
       "document.addEventListener('click', function () { clicks++; });</script>");
  kx_window *tab = open_page("/zoom-page");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(by_id(tab, "made"), nullptr);
  kx_node *input = by_id(tab, "i");
  kx_window_set_focused_input(tab, input);
  kx_window_input_replace(tab, 0, 0, "typed", 5);
  relayout(tab);
  // A pinch that hardly moved keeps the page as it is.
  GtkGesture *pinch = gtk_gesture_zoom_new();
  kx_on_drawing_zoom_begin(pinch, NULL, tab);
  kx_on_drawing_zoom_end(pinch, NULL, tab);
  g_object_unref(pinch);
  EXPECT_EQ(tab->zoom, 1.0);
  kx_js *js = tab->js;
  kx_node *document = tab->document;
  kx_box *p = kx_box_find_by_id(tab->root, "p");
  ASSERT_NE(p, nullptr);
  double height_before = p->h;
  // Steps: the same document and context, laid out at once at the new zoom.
  for (const char *action : {"zoom-in", "zoom-in", "zoom-in"})
    g_action_group_activate_action(G_ACTION_GROUP(tab->shell), action, NULL);
  EXPECT_NEAR(tab->zoom, 1.1 * 1.1 * 1.1, 1e-9);
  EXPECT_EQ(tab->js, js);
  EXPECT_EQ(tab->document, document);
  ASSERT_NE(tab->root, nullptr);
  p = kx_box_find_by_id(tab->root, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_GT(p->h, height_before * 1.2);
  EXPECT_NE(by_id(tab, "made"), nullptr);
  EXPECT_EQ(tab->focused, input);
  EXPECT_EQ(tab->caret, 5u);
  EXPECT_EQ(eval(tab, "document.getElementById('i').value"), "typed");
  EXPECT_EQ(eval(tab, "document.body.click(); clicks"), "1");
  EXPECT_EQ(tab->history->len, 1u);
  g_action_group_activate_action(G_ACTION_GROUP(tab->shell), "zoom-reset", NULL);
  EXPECT_EQ(tab->zoom, 1.0);
  EXPECT_EQ(tab->js, js);
  EXPECT_NE(by_id(tab, "made"), nullptr);
}

// ---------------------------------------------------------------------------
// Selection by dragging
// ---------------------------------------------------------------------------

TEST_F(ShellZoomDrag, DraggingSelectsTextAndAClickEndsTheSelection) {
  html("/select-drag",
       "<body style='margin:0'><p id=p style='margin:0;font-size:20px'>Hello selection"
       " world</p><p id=q style='margin:0'><a id=l href=/x>a link</a></p></body>"
       "<script>var starts = 0; document.querySelector('a').addEventListener('dragstart',"
       " function (e) { starts++; e.preventDefault(); });</script>");
  kx_window *tab = open_page("/select-drag");
  ASSERT_NE(tab, nullptr);
  kx_box *p = kx_box_find_by_id(tab->root, "p");
  ASSERT_NE(p, nullptr);
  double x = p->x + 1, y = p->y + 10;
  kx_on_drawing_drag_begin(NULL, x, y, tab);
  EXPECT_TRUE(tab->selection.active);
  EXPECT_FALSE(tab->drag_active);
  kx_on_drawing_drag_update(NULL, 60, 2, tab);
  kx_on_drawing_drag_end(NULL, 140, 2, tab);
  ASSERT_TRUE(kx_selection_has_range(&tab->selection));
  char *text = kx_selection_collect_text(tab->root, &tab->selection);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(g_str_has_prefix(text, "Hello")) << text;
  EXPECT_EQ(eval(tab, "String(getSelection())"), std::string(text));
  g_free(text);
  // A press and release that moved less than 2 px is a click.
  kx_on_drawing_drag_begin(NULL, x, y, tab);
  kx_on_drawing_drag_end(NULL, 1.5, -1.5, tab);
  EXPECT_FALSE(kx_selection_has_range(&tab->selection));
  EXPECT_EQ(eval(tab, "String(getSelection())"), "");
  // On a link whose dragstart is cancelled: neither a drag nor a selection.
  // The press only remembers the link; dragstart waits for a move past the
  // drag threshold.
  kx_box *q = kx_box_find_by_id(tab->root, "q");
  ASSERT_NE(q, nullptr);
  kx_on_drawing_drag_begin(NULL, q->x + 3, q->y + 5, tab);
  EXPECT_EQ(tab->drag_source, by_id(tab, "l"));
  EXPECT_EQ(eval(tab, "starts"), "0");
  kx_on_drawing_drag_update(NULL, 12, 0, tab);
  EXPECT_EQ(eval(tab, "starts"), "1");
  EXPECT_EQ(tab->drag_source, nullptr);
  EXPECT_FALSE(tab->drag_active);
  EXPECT_EQ(tab->drag_session, nullptr);
  EXPECT_FALSE(tab->selection.active);
}

// ---------------------------------------------------------------------------
// HTML drag and drop
// ---------------------------------------------------------------------------

std::string dnd_page(int accept) {
  return std::string(
             "<body style='margin:0'>"
             "<div id=src draggable=true style='margin:0;width:100px;height:40px'>drag</div>"
             "<div id=dst style='margin:60px 0 0 0;width:300px;height:100px'>drop</div>"
             "<script>var log = [], data = '', accept = ") +
         (accept ? "true" : "false") +
         ";['dragstart', 'dragenter', 'dragover', 'dragleave', 'drop', 'dragend']"
         ".forEach(function (type) {"
         "  document.addEventListener(type, function (e) {"
         "    log.push(type + ':' + e.target.id);"
         "    if (type == 'dragstart') e.dataTransfer.setData('text/plain', 'moved');"
         "    if (type == 'drop') data = e.dataTransfer.getData('text/plain');"
         "    if (accept && type == 'dragover' && e.target.id == 'dst') e.preventDefault();"
         "  });"
         "});</script></body>";
}

TEST_F(ShellZoomDrag, AnHtmlDragFiresItsEventsInOrderAndDropsOnlyWhereAccepted) {
  struct dnd_case {
    int accept;
    const char *log;
  };
  const dnd_case cases[] = {
      {1, "dragstart:src,dragenter:src,dragover:src,dragleave:src,dragenter:dst,dragover:dst,"
          "drop:dst,dragend:src"},
      {0, "dragstart:src,dragenter:src,dragover:src,dragleave:src,dragenter:dst,dragover:dst,"
          "dragend:src"},
  };
  for (const dnd_case &c : cases) {
    SCOPED_TRACE(c.accept);
    std::string path = "/dnd-" + std::to_string(c.accept);
    html(path.c_str(), dnd_page(c.accept));
    kx_window *tab = open_page(path.c_str());
    ASSERT_NE(tab, nullptr);
    kx_box *src = kx_box_find_by_id(tab->root, "src");
    kx_box *dst = kx_box_find_by_id(tab->root, "dst");
    ASSERT_TRUE(src && dst);
    double x = src->x + 50, y = src->y + 20;
    double dx = dst->x + 150 - x, dy = dst->y + 50 - y;
    kx_on_drawing_drag_begin(NULL, x, y, tab);
    EXPECT_FALSE(tab->drag_active);
    EXPECT_EQ(tab->drag_source, by_id(tab, "src"));
    // Under the drag threshold (8 px) the press is not a drag yet.
    kx_on_drawing_drag_update(NULL, 3, 3, tab);
    EXPECT_FALSE(tab->drag_active);
    EXPECT_EQ(eval(tab, "log.join()"), "");
    kx_on_drawing_drag_update(NULL, 9, 0, tab);
    EXPECT_TRUE(tab->drag_active);
    EXPECT_EQ(tab->drag_target, by_id(tab, "src"));
    kx_on_drawing_drag_update(NULL, dx, dy, tab);
    EXPECT_EQ(tab->drag_target, by_id(tab, "dst"));
    EXPECT_EQ(tab->drop_accepted, c.accept);
    kx_on_drawing_drag_end(NULL, dx, dy, tab);
    EXPECT_EQ(eval(tab, "log.join()"), c.log);
    EXPECT_EQ(eval(tab, "data"), c.accept ? "moved" : "");
    // The drag state is gone with the drag; no text was selected.
    EXPECT_FALSE(tab->drag_active);
    EXPECT_EQ(tab->drag_session, nullptr);
    EXPECT_EQ(tab->drag_source, nullptr);
    EXPECT_EQ(tab->drag_target, nullptr);
    EXPECT_FALSE(kx_selection_has_range(&tab->selection));
    TearDown();
  }
}

TEST_F(ShellZoomDrag, LinksAndImagesCarryTheirAbsoluteUrl) {
  html("/dnd-links",
       "<body style='margin:0'><p id=p style='margin:0'>"
       "<a id=l href='next.html' style='display:inline-block'>"
       "<span id=inner draggable=false style='display:inline-block'>link</span></a></p>"
       "<img id=pic src='/pic.png' width=40 height=40 style='display:block'>"
       "<p id=text style='margin:0;font-size:20px'><a id=il href='inline.html'>inline link</a>"
       " in a paragraph</p>"
       "<div id=dst style='margin:40px 0 0 0;width:300px;height:100px'>drop</div>"
       "<script>var got = [], log = [], dropped = '';"
       "document.addEventListener('dragstart', function (e) {"
       "  got.push(e.target.id + ' ' + e.dataTransfer.getData('text/uri-list') + ' ' +"
       "           e.dataTransfer.getData('text/plain'));"
       "});"
       "['dragstart', 'dragenter', 'dragover', 'dragleave', 'drop', 'dragend']"
       ".forEach(function (type) {"
       "  document.addEventListener(type, function (e) {"
       "    log.push(type + ':' + e.target.id);"
       "    if (type == 'dragover' && e.target.id == 'dst') e.preventDefault();"
       "    if (type == 'drop') dropped = e.dataTransfer.getData('text/uri-list');"
       "  });"
       "});</script></body>");
  kx_window *tab = open_page("/dnd-links");
  ASSERT_NE(tab, nullptr);
  kx_box *p = kx_box_find_by_id(tab->root, "p");
  kx_box *pic = kx_box_find_by_id(tab->root, "pic");
  kx_box *text = kx_box_find_by_id(tab->root, "text");
  kx_box *dst = kx_box_find_by_id(tab->root, "dst");
  ASSERT_TRUE(p && pic && text && dst);
  // A click on a link or an image, or a press that moves less than the
  // drag threshold, fires no drag event at all.
  struct click_case {
    kx_box *box;
    double dx, dy;
  };
  const click_case clicks[] = {{p, 0, 0}, {pic, 0, 0}, {p, 5, -8}, {pic, -8, 3}};
  for (const click_case &c : clicks) {
    kx_on_drawing_drag_begin(NULL, c.box->x + 3, c.box->y + 5, tab);
    EXPECT_NE(tab->drag_source, nullptr);
    kx_on_drawing_drag_update(NULL, c.dx, c.dy, tab);
    kx_on_drawing_drag_end(NULL, c.dx, c.dy, tab);
    EXPECT_EQ(tab->drag_source, nullptr);
    EXPECT_FALSE(tab->drag_active);
    EXPECT_EQ(tab->drag_session, nullptr);
  }
  EXPECT_EQ(eval(tab, "log.join()"), "");
  // draggable=false on the span: the link above it is the source. (The
  // link and the span are boxes of their own here.)
  kx_on_drawing_drag_begin(NULL, p->x + 3, p->y + 5, tab);
  EXPECT_EQ(tab->drag_source, by_id(tab, "l"));
  kx_on_drawing_drag_update(NULL, 0, 9, tab);
  EXPECT_TRUE(tab->drag_active);
  kx_on_drawing_drag_end(NULL, 0, 9, tab);
  kx_on_drawing_drag_begin(NULL, pic->x + 20, pic->y + 20, tab);
  EXPECT_EQ(tab->drag_source, by_id(tab, "pic"));
  kx_on_drawing_drag_update(NULL, 9, 0, tab);
  EXPECT_TRUE(tab->drag_active);
  kx_on_drawing_drag_end(NULL, 9, 0, tab);
  // A link in the text of a paragraph has no box: its range in the run
  // names it, and the drag carries its URL to the drop.
  eval(tab, "log = []; 1");
  double x = text->x + 5, y = text->y + 10;
  ASSERT_NE(kx_box_hit_link(&tab->style_env, tab->root, x, y), nullptr);
  kx_on_drawing_drag_begin(NULL, x, y, tab);
  EXPECT_FALSE(tab->drag_active);
  EXPECT_EQ(tab->drag_source, by_id(tab, "il"));
  EXPECT_FALSE(tab->selection.active);
  double dx = dst->x + 150 - x, dy = dst->y + 50 - y;
  kx_on_drawing_drag_update(NULL, dx, dy, tab);
  kx_on_drawing_drag_end(NULL, dx, dy, tab);
  std::string next = url("/next.html"), image = url("/pic.png"), inline_url = url("/inline.html");
  EXPECT_EQ(eval(tab, "got.join('|')"), "l " + next + " " + next + "|pic " + image + " " + image +
                                            "|il " + inline_url + " " + inline_url);
  EXPECT_EQ(eval(tab, "log.join()"), "dragstart:il,dragenter:dst,dragover:dst,drop:dst,dragend:il");
  EXPECT_EQ(eval(tab, "dropped"), inline_url);
  EXPECT_FALSE(tab->drag_active);
  EXPECT_EQ(tab->drag_session, nullptr);
}

TEST_F(ShellZoomDrag, TheDragStateNeverOutlivesItsNodesOrItsScriptContext) {
  html("/dnd-free", dnd_page(1));
  kx_window *tab = open_page("/dnd-free");
  ASSERT_NE(tab, nullptr);
  kx_box *src = kx_box_find_by_id(tab->root, "src");
  kx_box *dst = kx_box_find_by_id(tab->root, "dst");
  ASSERT_TRUE(src && dst);
  double x = src->x + 50, y = src->y + 20;
  double dx = dst->x + 150 - x, dy = dst->y + 50 - y;
  // The source and the element under the drag freed while it runs: the
  // tab forgets them and fires nothing at them.
  kx_on_drawing_drag_begin(NULL, x, y, tab);
  kx_on_drawing_drag_update(NULL, dx, dy, tab);
  ASSERT_EQ(tab->drag_target, by_id(tab, "dst"));
  kx_node *source = kx_node_remove(by_id(tab, "src"));
  kx_node *target = kx_node_remove(by_id(tab, "dst"));
  relayout(tab);  // no box refers to them any more
  kx_node_free(source);
  kx_node_free(target);
  EXPECT_EQ(tab->drag_source, nullptr);
  EXPECT_EQ(tab->drag_target, nullptr);
  kx_on_drawing_drag_end(NULL, dx, dy, tab);
  EXPECT_EQ(eval(tab, "log.join()"),
            "dragstart:src,dragenter:dst,dragover:dst,dragenter:,dragover:");
  EXPECT_EQ(tab->drag_session, nullptr);
  // A zoom change in the middle of a drag keeps the page and its script
  // context, and so the drag, which ends with its events; a dropped page
  // frees the session before the script context it belongs to.
  tab = open_page("/dnd-free");
  ASSERT_NE(tab, nullptr);
  src = kx_box_find_by_id(tab->root, "src");
  kx_on_drawing_drag_begin(NULL, src->x + 50, src->y + 20, tab);
  kx_on_drawing_drag_update(NULL, 10, 10, tab);
  ASSERT_NE(tab->drag_session, nullptr);
  kx_window_after_zoom(tab);
  EXPECT_NE(tab->drag_session, nullptr);
  EXPECT_TRUE(tab->drag_active);
  kx_on_drawing_drag_end(NULL, 10, 10, tab);
  EXPECT_EQ(tab->drag_session, nullptr);
  EXPECT_EQ(eval(tab, "log[log.length - 1]"), "dragend:src");
  tab = open_page("/dnd-free");
  ASSERT_NE(tab, nullptr);
  src = kx_box_find_by_id(tab->root, "src");
  kx_on_drawing_drag_begin(NULL, src->x + 50, src->y + 20, tab);
  kx_on_drawing_drag_update(NULL, 10, 10, tab);
  ASSERT_NE(tab->drag_session, nullptr);
  kx_window_clear_cache(tab);
  EXPECT_EQ(tab->drag_session, nullptr);
  kx_on_drawing_drag_update(NULL, 10, 10, tab);
  kx_on_drawing_drag_end(NULL, 10, 10, tab);
}

}  // namespace

// The page area carries the zoom and drag gestures next to its click,
// motion, scroll and key controllers, so pinching and dragging reach the
// handlers above in a real window.
TEST_F(ShellZoomDrag, ThePageAreaHasItsZoomAndDragGestures) {
  html("/gestures", "<p>x</p>");
  kx_window *tab = open_page("/gestures");
  ASSERT_NE(tab, nullptr);
  int zoom = 0, drag = 0, clicks = 0, keys = 0;
  GListModel *controllers = gtk_widget_observe_controllers(tab->drawing_area);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); i++) {
    GObject *controller = (GObject *)g_list_model_get_item(controllers, i);
    if (GTK_IS_GESTURE_ZOOM(controller)) zoom++;
    if (GTK_IS_GESTURE_DRAG(controller)) drag++;
    if (GTK_IS_GESTURE_CLICK(controller)) clicks++;
    if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) keys++;
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  EXPECT_EQ(zoom, 1);
  EXPECT_EQ(drag, 1);
  EXPECT_GE(clicks, 4);
  EXPECT_EQ(keys, 1);
}
