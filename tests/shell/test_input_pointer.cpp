// Pointer input of a tab's page area, driven through its handlers on a real
// tab: link clicks and their history entry, the DOM mouse events and their
// order, check boxes and labels (a label cannot send the walk round in a
// loop), hover events, the wheel, cursors, side and middle buttons, media
// targets, and hover pointers that outlive their page.
#include <gtest/gtest.h>

#include <string>

#include "tests/shell/input_page.h"

namespace {

using kx_gui_test::wait_until;
using PointerInput = InputPage;

// C++ does not turn the integer 0 into an enum value by itself, so the cast is needed to name the
// state with no modifier held.
const GdkModifierType kNone = (GdkModifierType)0;

// ---------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------

TEST_F(PointerInput, LinkClickAddsAHistoryEntryAndLoadsWithThePageAsInitiator) {
  // The target's route is registered before the click, so the page is there to serve when the load
  // asks for it.
  route("/target", page_html("<p id=there>arrived</p>"));
  open("/links",
       "<p style='font-size:40px;margin:0'><a id=go href='/target' onclick='rec(event)'>go go "
       "go</a></p>");
  std::string from = url("/links");

  // What the click decides: a load in this tab with the page as initiator.
  kx_link_plan plan;
  // Planning only decides. It leaves history and page alone, which is why the press below still
  // finds a single entry and brings the history to exactly two.
  kx_window_link_plan(tab, "/target", NULL, kNone, &plan);
  EXPECT_EQ(plan.action, KX_LINK_LOAD);
  EXPECT_EQ(std::string(plan.url), url("/target"));
  // The assert stops the test on a null initiator, because building a std::string from a null
  // pointer in the next check would be undefined.
  ASSERT_NE(plan.initiator, nullptr);
  EXPECT_EQ(std::string(plan.initiator), from);
  kx_link_plan_clear(&plan);

  // The count is taken before the press so that the loop at the end looks only at requests made
  // since the click, not at those of the first page.
  int before = kx_test_http_request_count(srv);
  kx_window_pointer_press(tab, 1, 10, 20, kNone);
  EXPECT_EQ(log(), "click:go");
  // The link is followed on the press, with no release sent. The new entry, its index and the
  // current URL are in place as soon as the call returns, before the target has arrived.
  ASSERT_EQ(tab->history->len, 2u);
  EXPECT_EQ(tab->history_index, 1);
  EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/target"));
  // A lambda cannot capture the fixture's member tab by name, so the pointer is copied into a
  // local and captured by value.
  kx_window *t = tab;
  // Both conditions count: the finished old page could satisfy the first one alone, while the id
  // "there" exists only in the target's document.
  ASSERT_TRUE(wait_until([t] { return loaded(t) && kx_node_find_by_id(t->document, "there"); }));
  bool fetched = false;
  for (int i = before; i < kx_test_http_request_count(srv); i++)
    if (std::string(kx_test_http_request_target(srv, i)) == "/target") fetched = true;
  EXPECT_TRUE(fetched);
}

// The click listener runs inside the press and its preventDefault stops the navigation. No waiting
// is needed, since a followed link would have changed the history and the URL by the time the
// press returns.
TEST_F(PointerInput, CancelledLinkClickDoesNotNavigate) {
  open("/cancel",
       "<p style='font-size:40px;margin:0'><a id=go href='/elsewhere'>go go go</a></p>"
       "<script>document.getElementById('go').addEventListener('click',"
       "function(e){e.preventDefault()})</script>");
  kx_window_pointer_press(tab, 1, 10, 20, kNone);
  EXPECT_EQ(tab->history->len, 1u);
  EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/cancel"));
}

// Each row is one decision, made without following anything. Control or "_blank" asks for a new
// window, "_self" behaves like no target, a lone fragment is joined to the page's URL, and a
// javascript link yields the code after the colon, so "javascript:void 0" gives "void 0". A mailto
// link and an empty href give no action and no URL.
TEST_F(PointerInput, LinkPlansByHrefTargetAndModifiers) {
  open("/plans", "<p>x</p>");
  std::string page = url("/plans");
  struct row {
    const char *href, *target;
    GdkModifierType state;
    int32_t action;
    std::string url;
  } rows[] = {
      {"/next", NULL, kNone, KX_LINK_LOAD, url("/next")},
      {"/next", "_blank", kNone, KX_LINK_NEW_WINDOW, url("/next")},
      {"/next", NULL, GDK_CONTROL_MASK, KX_LINK_NEW_WINDOW, url("/next")},
      {"/next", "_self", kNone, KX_LINK_LOAD, url("/next")},
      {"#part", NULL, kNone, KX_LINK_FRAGMENT, page + "#part"},
      {"javascript:void 0", NULL, kNone, KX_LINK_SCRIPT, "void 0"},
      {"mailto:a@b.test", NULL, kNone, KX_LINK_NONE, ""},
      {"", NULL, kNone, KX_LINK_NONE, ""},
  };
  for (const row &r : rows) {
    kx_link_plan plan;
    kx_window_link_plan(tab, r.href, r.target, r.state, &plan);
    EXPECT_EQ(plan.action, r.action) << r.href;
    // The URL may be null when there is nothing to do, and std::string must not be built from
    // null, so null is compared as an empty string.
    EXPECT_EQ(std::string(plan.url ? plan.url : ""), r.url) << r.href;
    // Only a load in this tab carries an initiator; new windows, fragments, scripts and refused
    // links leave it null.
    EXPECT_EQ(plan.initiator != NULL, r.action == KX_LINK_LOAD) << r.href;
    kx_link_plan_clear(&plan);
  }
}

// A fragment link is settled within the press: the history grows, the URL gains "#below" and
// hashchange has already run when the call returns. The handler splits the new URL at "#" and logs
// the second piece, giving "hash:below". A busy flag of 0 and an unchanged request count show that
// no load was started.
TEST_F(PointerInput, FragmentLinkPushesHistoryAndFiresHashchangeWithoutFetching) {
  open("/frag",
       "<p style='font-size:40px;margin:0'><a id=go href='#below'>down</a></p>"
       "<div id=below class=b></div>"
       "<script>onhashchange=function(e){log.push('hash:'+e.newURL.split('#')[1])}</script>");
  int before = kx_test_http_request_count(srv);
  kx_window_pointer_press(tab, 1, 10, 20, kNone);
  ASSERT_EQ(tab->history->len, 2u);
  EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/frag") + "#below");
  EXPECT_EQ(log(), "hash:below");
  EXPECT_EQ(tab->busy, 0);
  EXPECT_EQ(kx_test_http_request_count(srv), before);
}

TEST_F(PointerInput, ImageMapAreaUnderThePointIsFollowed) {
  open("/map",
       "<img id=pic usemap='#m' alt='' style='display:block;width:100px;height:100px;"
       "margin-left:20px'>"
       "<map name=m><area shape=rect coords='0,0,50,50' href='#left'>"
       "<area shape=rect coords='50,0,100,100' href='#right'></map>");
  // Only the vertical position is taken from the box. Ten pixels below its top lies inside both
  // areas, so the x coordinate alone chooses between them.
  kx_box *pic = kx_box_find_by_id(tab->root, "pic");
  ASSERT_NE(pic, nullptr);
  // Points are taken inside the image's content box, after its 20 px margin:
  // 90 is 70 into the image, the right area; 60 is 40 into it, the left one.
  kx_window_pointer_press(tab, 1, 90, pic->y + 10, kNone);
  EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/map") + "#right");
  // Following the fragment may have changed the page, so the layout is brought up to date and the
  // box is looked up again from the root instead of keeping the earlier pointer.
  layout();
  pic = kx_box_find_by_id(tab->root, "pic");
  kx_window_pointer_press(tab, 1, 60, pic->y + 10, kNone);
  EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/map") + "#left");
}

TEST_F(PointerInput, JavascriptLinkRunsItsCode) {
  open("/js", "<p style='font-size:40px;margin:0'><a href='javascript:log.push(\"ran\")'>run</a></p>");
  kx_window_pointer_press(tab, 1, 10, 20, kNone);
  // The script ran in the page itself, so no history entry was added. Had either later attempt run
  // as well, the log would read "ran,ran".
  EXPECT_EQ(log(), "ran");
  EXPECT_EQ(tab->history->len, 1u);
  // Nothing after the colon runs nothing; a policy without inline scripts
  // blocks the link.
  kx_window_follow_href(tab, "javascript:", NULL, kNone);
  EXPECT_EQ(log(), "ran");
  // The page must start without a policy: the first click then ran unrestricted, and the
  // assignment below does not drop a policy the tab already held.
  ASSERT_EQ(tab->policy, nullptr);
  tab->policy = kx_csp_parse("script-src 'self'");
  layout();
  kx_window_pointer_press(tab, 1, 10, 20, kNone);
  EXPECT_EQ(log(), "ran");
  EXPECT_EQ(tab->history->len, 1u);
}

// ---------------------------------------------------------------------------
// Mouse events
// ---------------------------------------------------------------------------

TEST_F(PointerInput, PressReleaseAndDoubleClickFireInOrder) {
  // The click belongs to the press here, so it is logged ahead of pointerup and mouseup, which
  // come with the release.
  open("/mouse", "<div id=d class=b></div>"
                 "<script>['pointerdown','mousedown','pointerup','mouseup','click','dblclick']"
                 ".forEach(function(t){document.getElementById('d').addEventListener(t,rec)})"
                 "</script>");
  click("d");
  // The press count of 2 makes this a double click. That press sends dblclick just before its own
  // click, and the first press, with a count of 1, sends none.
  click("d", kNone, 2);
  EXPECT_EQ(log(),
            "pointerdown:d,mousedown:d,click:d,pointerup:d,mouseup:d,"
            "pointerdown:d,mousedown:d,dblclick:d,click:d,pointerup:d,mouseup:d");
}

TEST_F(PointerInput, MouseEventsCarryButtonsModifiersAndCoordinates) {
  open("/fields", "<div id=d class=b></div>"
                  "<script>document.getElementById('d').addEventListener('mousedown',function(e){"
                  "log.push([e.buttons,e.shiftKey,e.ctrlKey,e.pageX,e.clientY].join('/'))})"
                  "</script>");
  // The mousedown is sent by the press, so no release is needed. The log reads: buttons 1 for the
  // primary button held, shift true, control false, then pageX 20 and clientY 10, the very point
  // that was pressed.
  kx_window_pointer_press(tab, 1, 20, 10, (GdkModifierType)(GDK_SHIFT_MASK));
  EXPECT_EQ(log(), "1/true/false/20/10");
}

// The listeners sit on both boxes, and mouseover and mouseout bubble, so the outer box also hears
// the inner one's events. Comparing the target's id with the listener's own id logs each event
// once, at its target, followed by "<" and the id of the related node.
TEST_F(PointerInput, HoverFiresOutLeaveOverEnterWithRelatedTargets) {
  open("/hover",
       "<div id=outer style='display:block;width:300px;height:100px'>"
       "<div id=inner style='display:block;width:100px;height:40px'></div></div>"
       "<script>['mouseover','mouseout','mouseenter','mouseleave','pointerenter','pointerleave']"
       ".forEach(function(t){['outer','inner'].forEach(function(id){"
       "document.getElementById(id).addEventListener(t,function(e){"
       "if(e.target.id===id)log.push(t+':'+id+'<'+(e.relatedTarget&&e.relatedTarget.id||''))})"
       "})})</script>");
  kx_window_pointer_motion(tab, 10, 10, kNone);  // onto inner
  eval("log=[]");
  // The point (200,70) is outside the inner box of 100 by 40 but inside the outer one of 300 by
  // 100. The node being left gets its events first, then the one being entered, and each names the
  // other as its related target.
  kx_window_pointer_motion(tab, 200, 70, kNone);  // onto outer
  EXPECT_EQ(log(),
            "mouseout:inner<outer,pointerleave:inner<outer,mouseleave:inner<outer,"
            "mouseover:outer<inner,pointerenter:outer<inner,mouseenter:outer<inner");
  EXPECT_EQ(tab->hover, by_id("outer"));
  EXPECT_EQ(tab->pointer_x, 200);
  eval("log=[]");
  kx_window_pointer_motion(tab, 210, 72, kNone);  // same node: no hover events
  EXPECT_EQ(log(), "");
}

TEST_F(PointerInput, HoverNodeOfADroppedPageIsNeverTouched) {
  open("/stale", "<div id=d class=b></div>"
                 "<script>document.getElementById('d').addEventListener('mouseover',rec)</script>");
  // A node of another document, freed before the next motion: the tab must
  // not fire at it or read it.
  kx_node *other = kx_html_parse("<p id=gone>x</p>", -1);
  // The field is set by hand because a motion over this page could not put another document's node
  // there. After the free it still holds the old address, so an access to that memory would be
  // undefined and might go unnoticed without a memory checker.
  tab->hover = kx_node_find_by_id(other, "gone");
  kx_node_free(other);
  kx_window_pointer_motion(tab, 10, 10, kNone);
  EXPECT_EQ(log(), "mouseover:d");
  EXPECT_EQ(tab->hover, by_id("d"));
}

// The busy flag is raised by hand, without a real load. The motion still records the position, so
// pointer_y becomes 10, but no mousemove reaches the page until the flag is down and the pointer
// moves again.
TEST_F(PointerInput, MotionWhileBusyOnlyStoresThePointer) {
  open("/busy", "<div id=d class=b></div>"
                "<script>document.getElementById('d').addEventListener('mousemove',rec)</script>");
  tab->busy = 1;
  kx_window_pointer_motion(tab, 10, 10, kNone);
  tab->busy = 0;
  EXPECT_EQ(log(), "");
  EXPECT_EQ(tab->pointer_y, 10);
  kx_window_pointer_motion(tab, 10, 12, kNone);
  EXPECT_EQ(log(), "mousemove:d");
}

// ---------------------------------------------------------------------------
// Form controls and labels
// ---------------------------------------------------------------------------

TEST_F(PointerInput, CheckboxClickTogglesAndFiresInputThenChange) {
  open("/check",
       "<input type=checkbox id=c class=b onclick='rec(event)' oninput='rec(event)' "
       "onchange='rec(event)'>");
  click("c");
  EXPECT_EQ(log(), "click:c,input:c,change:c");
  // The state is read once through the fixture and once through script, so the tab's view of the
  // box and the page's view have to agree.
  EXPECT_EQ(checked("c"), 1);
  EXPECT_EQ(eval("document.getElementById('c').checked"), "true");
  layout();
  click("c");
  EXPECT_EQ(checked("c"), 0);
}

// Clicking a radio button that is already on cannot turn it off, yet input and change are still
// sent. Both buttons share the name "r", so they form one group and checking the second unchecks
// the first.
TEST_F(PointerInput, CheckedRadioStaysCheckedAndStillFires) {
  open("/radio",
       "<input type=radio name=r id=r1 class=b checked oninput='rec(event)' "
       "onchange='rec(event)'><input type=radio name=r id=r2 class=b>");
  click("r1");
  EXPECT_EQ(log(), "input:r1,change:r1");
  EXPECT_EQ(checked("r1"), 1);
  layout();
  click("r2");
  EXPECT_EQ(checked("r1"), 0);
  EXPECT_EQ(checked("r2"), 1);
}

// The label handles its own click first, then passes the action to the control its "for" names.
// The check box is toggled and sends input and change although the pointer never touched it.
TEST_F(PointerInput, LabelClickActsOnItsControl) {
  open("/label",
       "<label id=lab for=c class=b onclick='rec(event)'>Label</label>"
       "<input type=checkbox id=c class=b oninput='rec(event)' onchange='rec(event)'>"
       "<label id=wrap class=b>Name <input id=t></label>");
  click("lab");
  EXPECT_EQ(log(), "click:lab,input:c,change:c");
  EXPECT_EQ(checked("c"), 1);
}

TEST_F(PointerInput, LabelAroundAControlNothingActivatesEndsTheWalk) {
  // A range input inside its own label sends the walk back to the label:
  // the walk then goes on above the label (here to the link around it). A
  // label naming itself, or another label, has no control.
  open("/loop",
       "<a id=up href='#up' style='display:block'>"
       "<label id=loop style='display:block;width:300px;height:60px;padding-top:30px' "
       "onclick='rec(event)'><input type=range id=rng></label></a>"
       "<label id=self for=self class=b onclick='rec(event)'>me</label>"
       "<label id=outer style='display:block;height:60px' onclick='rec(event)'>"
       "<label id=inner for=outer>in</label><button id=btn>b</button></label>");
  // The label has 30 px of padding at its top, so a point 10 px down hits the label and not the
  // range input inside it. The walk goes label, range input, label again, then the link, whose
  // fragment ends up in the URL.
  kx_box *loop = kx_box_find_by_id(tab->root, "loop");
  ASSERT_NE(loop, nullptr);
  kx_window_pointer_press(tab, 1, 150, loop->y + 10, kNone);
  EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/loop") + "#up");
  layout();
  click("self");
  layout();
  double x = 0, y = 0;
  centre("outer", &x, &y);
  // Only the y of the centre is used. An x of 290 keeps the press off the inner label and the
  // button, which sit at the start of the line, so it lands on the outer label itself.
  kx_window_pointer_press(tab, 1, 290, y, kNone);
  // Each label appears exactly once, so the walk's second arrival at the first label did not fire
  // its click again.
  EXPECT_EQ(log(), "click:loop,click:self,click:outer");
  EXPECT_EQ(tab->focused, nullptr);
}

TEST_F(PointerInput, TextInputClickFocusesAndBackgroundClickFocusesTheFirstInside) {
  open("/focus",
       "<input id=a class=b onfocus='rec(event)'>"
       "<div id=box style='display:block;width:300px;height:80px'>"
       "<span style='display:block;height:40px'></span><input id=inside class=b "
       "onfocus='rec(event)'></div>");
  click("a");
  EXPECT_STREQ(focused_id(), "a");
  layout();
  kx_box *box = kx_box_find_by_id(tab->root, "box");
  ASSERT_NE(box, nullptr);
  // The span fills the first 40 px of the div, so 55 is 15 px into the row that holds the input.
  // Pressing the background there moves the focus to the first input inside the div.
  kx_window_pointer_press(tab, 1, 280, box->y + 55, kNone);  // the div's background, beside the input
  EXPECT_STREQ(focused_id(), "inside");
  EXPECT_EQ(log(), "focus:a,focus:inside");
}

TEST_F(PointerInput, DisabledControlClickClearsTheFocus) {
  open("/disabled", "<input id=a class=b><button id=off class=b disabled onclick='rec(event)'>"
                    "x</button>");
  click("a");
  // The field must really have the focus first, otherwise finding none after the second click
  // would prove nothing.
  ASSERT_STREQ(focused_id(), "a");
  layout();
  click("off");
  EXPECT_EQ(tab->focused, nullptr);
  // The empty log shows that the disabled button did not get the click either, though the press
  // still took the focus away from the text field.
  EXPECT_EQ(log(), "");
}

TEST_F(PointerInput, SummaryClickTogglesItsDetails) {
  open("/details", "<details id=det><summary id=sum class=b>More</summary><p>hidden</p>"
                   "</details>");
  click("sum");
  // The presence of the attribute is what marks the details as open, so the check is for null and
  // not for a value.
  EXPECT_NE(kx_element_get_attr(by_id("det"), "open"), nullptr);
  layout();
  click("sum");
  EXPECT_EQ(kx_element_get_attr(by_id("det"), "open"), nullptr);
}

// ---------------------------------------------------------------------------
// Wheel
// ---------------------------------------------------------------------------

TEST_F(PointerInput, WheelScrollsTheInnerContainerUntilItsEnd) {
  open("/wheel",
       "<div id=sc style='display:block;overflow:auto;width:200px;height:100px'>"
       "<div style='display:block;height:160px'></div></div>"
       "<script>document.getElementById('sc').addEventListener('wheel',function(e){"
       "log.push('wheel:'+e.deltaY)})</script>");
  // The wheel handler is given no coordinates. It works from the last pointer position, so a
  // motion has to place the pointer over the container first.
  kx_window_pointer_motion(tab, 50, 50, kNone);
  eval("log=[]");
  kx_box *box = kx_box_find_by_id(tab->root, "sc");
  ASSERT_NE(box, nullptr);
  // One wheel step is 40 px, so the range must be larger than that for the first step to be
  // applied whole.
  ASSERT_GT(box->scroll_max_y, 40);
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, 1, kNone));
  EXPECT_EQ(box->scroll_y, 40);
  // Five steps ask for 200 px, more than the content of 160 px in a 100 px box can move, so the
  // offset stops at its maximum. A true result means the wheel was used up here, false leaves it
  // to the page.
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, 5, kNone));
  EXPECT_EQ(box->scroll_y, box->scroll_max_y);
  // At its end the page scrolls instead.
  EXPECT_FALSE(kx_window_pointer_scroll(tab, 0, 1, kNone));
  // The event carries the distance asked for, not the distance moved: 200 is logged although the
  // box stopped short, and the last 40 is sent even though the box was already at its end.
  EXPECT_EQ(log(), "wheel:40,wheel:200,wheel:40");
  // Shift turns the vertical wheel sideways; nothing to scroll that way.
  EXPECT_FALSE(kx_window_pointer_scroll(tab, 0, -1, GDK_SHIFT_MASK));
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, -1, kNone));
  EXPECT_EQ(box->scroll_y, box->scroll_max_y - 40);
}

TEST_F(PointerInput, CancelledWheelAndControlWheel) {
  open("/wheel2",
       "<div id=d class=b style='height:300px'></div>"
       "<script>document.getElementById('d').addEventListener('wheel',function(e){"
       "if(e.ctrlKey===false&&e.altKey)e.preventDefault()})</script>");
  // The page's listener cancels the wheel only with Alt held and Control not held, so the
  // modifiers of each call below choose the path taken.
  kx_window_pointer_motion(tab, 10, 10, kNone);
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, 1, GDK_ALT_MASK));  // cancelled: handled
  EXPECT_FALSE(kx_window_pointer_scroll(tab, 0, 1, kNone));        // nothing inner: the page
  double zoom = tab->zoom;
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, -1, GDK_CONTROL_MASK));
  // One step up multiplies the zoom by 1.1. The product is a rounded floating point value, hence
  // the tolerance.
  EXPECT_NEAR(tab->zoom, zoom * 1.1, 1e-9);
  layout();
  kx_window_pointer_motion(tab, 10, 10, kNone);
  // A zoom changes the sizes on the page, so layout and pointer were renewed first. A Control
  // wheel with no distance counts as handled but leaves the zoom as it is.
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, 0, GDK_CONTROL_MASK));
  EXPECT_NEAR(tab->zoom, zoom * 1.1, 1e-9);
  tab->zoom = 4.9;
  EXPECT_TRUE(kx_window_pointer_scroll(tab, 0, -1, GDK_CONTROL_MASK));
  // A step from 4.9 would give 5.39, so the zoom is held at its upper limit of 5. The limit is
  // stored as it is, which allows an exact comparison.
  EXPECT_EQ(tab->zoom, 5.0);
}

// ---------------------------------------------------------------------------
// Cursor, buttons and media
// ---------------------------------------------------------------------------

TEST_F(PointerInput, CursorNamesFollowLinksControlsRolesAndCss) {
  // The less obvious rows are "none", which is shown as the default cursor, and the inner span,
  // whose image cursor gives no name, so the "zoom-in" of the element around it applies.
  open("/cursor",
       "<p style='font-size:40px;margin:0;height:50px'><a href='/x'>link</a></p>"
       "<input id=t class=b><div id=move class=b style='cursor:move'></div>"
       "<div id=none class=b style='cursor:none'></div>"
       "<div id=zoom class=b style='cursor:zoom-in'><span id=inner style='display:block;"
       "height:30px;cursor:url(a.png)'></span></div>"
       "<details><summary id=sum class=b>s</summary></details><div id=plain class=b></div>");
  struct row {
    const char *id;
    const char *cursor;
  } rows[] = {{"t", "text"},       {"move", "move"}, {"none", "default"},
              {"inner", "zoom-in"}, {"sum", "pointer"}, {"plain", "default"}};
  EXPECT_STREQ(kx_window_cursor_name_at(tab, 10, 20), "pointer");
  // Motion sets the name on the page area.
  kx_window_pointer_motion(tab, 10, 20, kNone);
  GdkCursor *shown = gtk_widget_get_cursor(tab->drawing_area);
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(gdk_cursor_get_name(shown), "pointer");
  for (const row &r : rows) {
    double x = 0, y = 0;
    centre(r.id, &x, &y);
    EXPECT_STREQ(kx_window_cursor_name_at(tab, x, y), r.cursor) << r.id;
  }
}

// The text of an inline element is the element's for the pointer: hover,
// the press's and the click's target and the cursor of its style.
TEST_F(PointerInput, InlineElementsAreThePointersTargetsOnTheirText) {
  // The listeners are on the paragraph alone. The events reach it by bubbling, and the logged id
  // is that of their target, so "s" proves that the hit went to the span.
  open("/inline",
       "<p id=p style='margin:0;width:400px'>Some <span id=s style='cursor:help'>styled words"
       "</span> here</p><script>['mouseover','mousedown','click','mouseup'].forEach(function(t){"
       "document.getElementById('p').addEventListener(t,rec)})</script>");
  // The position of the text depends on the font, so the script measures it: the first rectangle
  // of the span, 3 px in from its left edge and halfway down, returned as "x,y".
  std::string at = eval(
      "var r=document.getElementById('s').getClientRects()[0];"
      "Math.round(r.x+3)+','+Math.round(r.y+r.height/2)");
  double x = 0, y = 0;
  // Both numbers must be read before they are used; if the script failed, the test stops and
  // prints what it returned.
  ASSERT_EQ(sscanf(at.c_str(), "%lf,%lf", &x, &y), 2) << at;
  kx_window_pointer_motion(tab, x, y, kNone);
  EXPECT_EQ(tab->hover, by_id("s"));
  EXPECT_STREQ(kx_window_cursor_name_at(tab, x, y), "help");
  kx_window_pointer_press(tab, 1, x, y, kNone);
  kx_window_pointer_release(tab, x, y, kNone);
  EXPECT_EQ(log(), "mouseover:s,mousedown:s,click:s,mouseup:s");
  // Beside the text: the paragraph.
  kx_window_pointer_motion(tab, 390, y, kNone);
  EXPECT_EQ(tab->hover, by_id("p"));
  EXPECT_STREQ(kx_window_cursor_name_at(tab, 390, y), "default");
}

// Button 8 goes back and button 9 goes forward, and at either end of the history the button does
// nothing. The index moves at once, while the page it points to arrives later.
TEST_F(PointerInput, SideButtonsTraverseHistory) {
  route("/second", page_html("<p id=two>2</p>"));
  open("/first", "<p style='font-size:40px;margin:0'><a href='/second'>next</a></p>");
  kx_window_side_button(tab, 8);  // on the first entry: nothing
  EXPECT_EQ(tab->history_index, 0);
  kx_window_pointer_press(tab, 1, 10, 20, kNone);
  kx_window *t = tab;
  ASSERT_TRUE(wait_until([t] { return loaded(t) && kx_node_find_by_id(t->document, "two"); }));
  kx_window_side_button(tab, 8);
  EXPECT_EQ(tab->history_index, 0);
  // Going back keeps the later entry, which is what gives button 9 somewhere to go.
  EXPECT_EQ(tab->history->len, 2u);
  // The first page has no id of its own to look for, so its return is recognised by a finished
  // load without the "two" of the second page.
  ASSERT_TRUE(wait_until([t] { return loaded(t) && !kx_node_find_by_id(t->document, "two"); }));
  kx_window_side_button(tab, 9);
  EXPECT_EQ(tab->history_index, 1);
  kx_window_side_button(tab, 9);  // on the last entry: nothing
  EXPECT_EQ(tab->history_index, 1);
}

TEST_F(PointerInput, MiddleClickOnALinkOpensANewWindow) {
  open("/middle", "<p style='font-size:40px;margin:0'><a href='/other'>other</a></p>");
  guint windows = g_list_length(gtk_application_get_windows(app));
  // The handler is called directly with no gesture object, a press count of 1, the point on the
  // link and the tab as its user data. The new window is counted right after the call, and this
  // tab's own history stays at one entry.
  kx_on_drawing_pressed_middle(NULL, 1, 10, 20, tab);
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), windows + 1);
  EXPECT_EQ(tab->history->len, 1u);
}

// A plain web source is handed over as its own absolute URL. For blob and data sources the page's
// URL is given instead and is_page is set to 1. The video flag follows the element, so the audio
// row has 0.
TEST_F(PointerInput, MediaTargetHandsOverTheSourceOrThePage) {
  open("/media", "<video id=v src='/clip.webm' class=b></video>"
                 "<video id=blob src='blob:kestrava/0000000000000001' class=b></video>"
                 "<audio id=a src='data:audio/wav;base64,AA==' controls class=b></audio>");
  struct row {
    const char *id;
    std::string url;
    int is_video, is_page;
  } rows[] = {{"v", url("/clip.webm"), 1, 0},
              {"blob", url("/media"), 1, 1},
              {"a", url("/media"), 0, 1}};
  for (const row &r : rows) {
    kx_box *box = kx_box_find_by_id(tab->root, r.id);
    ASSERT_NE(box, nullptr) << r.id;
    char *found = NULL;
    // The flags start at -1, a value no row expects, so an output the call left unset would fail
    // the comparison.
    int is_video = -1, is_page = -1;
    ASSERT_EQ(kx_window_media_target(tab, box, &found, &is_video, &is_page), 1) << r.id;
    EXPECT_EQ(std::string(found), r.url) << r.id;
    EXPECT_EQ(is_video, r.is_video) << r.id;
    EXPECT_EQ(is_page, r.is_page) << r.id;
    // The URL that was handed out belongs to the caller and is released on each turn of the loop.
    g_free(found);
  }
}

// These helpers need only a parsed document, so the test runs without the fixture and its window.
// A hidden input cannot be labelled, and neither can a div or a label.
TEST(PointerLabels, LabelableElementsAndFirstLabelableDescendant) {
  kx_node *doc = kx_html_parse(
      "<label id=l><span><input type=hidden id=h></span><meter id=m></meter>"
      "<input id=i></label><select id=s></select><div id=d></div>",
      -1);
  struct row {
    const char *id;
    int labelable;
  } rows[] = {{"h", 0}, {"m", 1}, {"i", 1}, {"s", 1}, {"d", 0}, {"l", 0}};
  for (const row &r : rows)
    EXPECT_EQ(kx_is_labelable(kx_node_find_by_id(doc, r.id)), r.labelable) << r.id;
  // The search follows document order and goes into nested elements. It meets the hidden input in
  // the span first and passes over it, then stops at the meter, before the text input that comes
  // later.
  EXPECT_EQ(kx_first_labelable_descendant(kx_node_find_by_id(doc, "l")),
            kx_node_find_by_id(doc, "m"));
  EXPECT_EQ(kx_first_labelable_descendant(kx_node_find_by_id(doc, "d")), nullptr);
  int text = -1, button = -1;
  // The search counts the starting node too: an input without a type is a text field, so the text
  // flag becomes 1 and the button flag 0.
  find_form_role_ancestor(kx_node_find_by_id(doc, "i"), &text, &button);
  EXPECT_EQ(text, 1);
  EXPECT_EQ(button, 0);
  kx_node_free(doc);
}

}  // namespace
