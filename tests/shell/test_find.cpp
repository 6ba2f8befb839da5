// Find in page: the match count, stepping forwards and backwards through
// the matching runs from the scroll position (with wrapping), match case,
// the find bar's keys, and ending the search.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tests/shell/page_fixture.h"

namespace {

using kx_gui_test::wait_until;

// Three matching runs far apart, below a spacer so that none lies in the
// top 26 px of the view, and room below the last so it can be scrolled up.
const char kFruitPage[] =
    "<body style='margin:0'><div style='height:100px'></div>"
    "<p>apple one</p><div style='height:1500px'></div>"
    "<p>Apple two</p><div style='height:1500px'></div>"
    "<p>third apple</p><div style='height:3000px'></div>";

class FindBar : public kx_page_tab_test {
 protected:
  static void activate(kx_window *tab, const char *action) {
    g_action_group_activate_action(G_ACTION_GROUP(tab->shell), action, NULL);
  }

  // Types into the find entry and waits for the search to take the text.
  static void type(kx_window *tab, const char *text) {
    gtk_editable_set_text(GTK_EDITABLE(tab->find_entry), text);
    wait_until([tab, text] {
      return *text ? tab->find_text && strcmp(tab->find_text, text) == 0 : !tab->find_text;
    });
  }

  static std::string label(kx_window *tab) {
    return gtk_label_get_text(GTK_LABEL(tab->match_label));
  }

  static std::string current(kx_window *tab) {
    return tab->current_match && tab->current_match->text ? tab->current_match->text : "";
  }

  // A page shown with the find bar open.
  kx_window *open_with(const char *html, double height) {
    kx_window *tab = open_tab();
    if (!tab) return NULL;
    show_html(tab, "about:find-test", html);
    wait_page_height(tab, height);
    activate(tab, "find");
    return tab;
  }
};

TEST_F(FindBar, CountReadsMatchesOrNoMatchesAndFollowsMatchCase) {
  kx_window *tab = open_with(kFruitPage, 6000);
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  struct row {
    const char *text;
    int match_case;
    const char *label;
  } rows[] = {
      {"apple", 0, "3 matches"},  {"apple", 1, "2 matches"},  {"APPLE", 1, "No matches"},
      {"APPLE", 0, "3 matches"},  {"one", 0, "1 match"},      {"zebra", 0, "No matches"},
      {"", 0, ""},
  };
  for (const row &r : rows) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tab->match_case_toggle), r.match_case);
    type(tab, r.text);
    EXPECT_EQ(tab->match_case, r.match_case);
    EXPECT_EQ(label(tab), r.label) << r.text << " case " << r.match_case;
  }
  // Matches never overlap.
  show_html(tab, "about:find-test", "<p>aaaa</p>");
  type(tab, "a");
  type(tab, "aa");
  EXPECT_EQ(label(tab), "2 matches");
}

TEST_F(FindBar, StepsForwardAndBackFromTheScrollPositionAndWraps) {
  kx_window *tab = open_with(kFruitPage, 6000);
  ASSERT_NE(tab, nullptr);
  type(tab, "apple");
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), 0) << "typing does not scroll";
  struct step {
    const char *action;
    const char *run;
    const char *label;
  } steps[] = {
      {"find-next", "apple one", "1 of 3"},   {"find-next", "Apple two", "2 of 3"},
      {"find-next", "third apple", "3 of 3"}, {"find-next", "apple one", "1 of 3"},
      {"find-prev", "third apple", "3 of 3"}, {"find-prev", "Apple two", "2 of 3"},
      {"find-prev", "apple one", "1 of 3"},
  };
  for (const step &s : steps) {
    activate(tab, s.action);
    EXPECT_EQ(current(tab), s.run) << s.action;
    EXPECT_EQ(label(tab), s.label) << s.action;
    ASSERT_NE(tab->current_match, nullptr);
    EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), tab->current_match->y - 24)
        << "the run stands 24 px below the view's top";
  }
  // Enter steps forwards, Shift+Enter backwards; other keys go on.
  on_search_activate(GTK_SEARCH_ENTRY(tab->find_entry), tab);
  EXPECT_EQ(label(tab), "2 of 3");
  EXPECT_TRUE(on_search_key_pressed(NULL, GDK_KEY_Return, 0, GDK_SHIFT_MASK, tab));
  EXPECT_EQ(label(tab), "1 of 3");
  EXPECT_TRUE(on_search_key_pressed(NULL, GDK_KEY_KP_Enter, 0, GDK_SHIFT_MASK, tab));
  EXPECT_EQ(label(tab), "3 of 3");
  EXPECT_FALSE(on_search_key_pressed(NULL, GDK_KEY_Return, 0, (GdkModifierType)0, tab));
  EXPECT_FALSE(on_search_key_pressed(NULL, GDK_KEY_a, 0, GDK_SHIFT_MASK, tab));
  EXPECT_EQ(label(tab), "3 of 3");

  // The toggle forgets the current match and leaves the view where it is.
  double value = gtk_adjustment_get_value(tab->vadjustment);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tab->match_case_toggle), TRUE);
  EXPECT_EQ(tab->current_match, nullptr);
  EXPECT_EQ(label(tab), "2 matches");
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), value);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tab->match_case_toggle), FALSE);

  // Escape ends the search.
  on_search_stop(GTK_SEARCH_ENTRY(tab->find_entry), tab);
  EXPECT_FALSE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  EXPECT_EQ(tab->find_text, nullptr);
  EXPECT_EQ(tab->current_match, nullptr);
  EXPECT_EQ(label(tab), "");
  // With the bar hidden, "find next" only shows it.
  value = gtk_adjustment_get_value(tab->vadjustment);
  activate(tab, "find-next");
  EXPECT_TRUE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), value);
}

TEST_F(FindBar, ARunIsOneStepAndTheViewStopsAtItsBottom) {
  kx_window *tab = open_with(
      "<body style='margin:0'><div style='height:100px'></div><p>kiwi and kiwi</p>"
      "<div style='height:3000px'></div><p>last kiwi</p>",
      3000);
  ASSERT_NE(tab, nullptr);
  type(tab, "kiwi");
  EXPECT_EQ(label(tab), "3 matches");
  activate(tab, "find-next");
  EXPECT_EQ(label(tab), "1 of 3");
  activate(tab, "find-next");
  EXPECT_EQ(label(tab), "3 of 3");
  EXPECT_EQ(current(tab), "last kiwi");
  double bottom =
      gtk_adjustment_get_upper(tab->vadjustment) - gtk_adjustment_get_page_size(tab->vadjustment);
  EXPECT_LT(bottom, tab->current_match->y - 24);
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), bottom);
}

TEST_F(FindBar, ANewLayoutForgetsTheCurrentMatch) {
  kx_window *tab = open_with(kFruitPage, 6000);
  ASSERT_NE(tab, nullptr);
  type(tab, "apple");
  activate(tab, "find-next");
  ASSERT_NE(tab->current_match, nullptr);
  tab->dirty = 1;
  ASSERT_TRUE(kx_window_ensure_layout(tab, tab->layout_width));
  EXPECT_EQ(tab->current_match, nullptr);
  kx_window_update_match_count(tab);
  EXPECT_EQ(label(tab), "3 matches");
}

}  // namespace
