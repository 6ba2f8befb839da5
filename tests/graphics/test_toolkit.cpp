// The toolkit's stubs: the library is not in the process until a toolkit
// function is called, and a first call (the one that loads the library and
// finds the function) hands the function every argument the caller passed:
// floating-point arguments in vector registers and variadic ones.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "graphics/kx_graphics.h"

namespace {

// Runs first in its program: nothing before it called the toolkit.
TEST(Toolkit, LoadedOnFirstCallOnly) {
  EXPECT_EQ(kx_toolkit_loaded(), 0);
  EXPECT_NE(gtk_get_major_version(), 0u);
  EXPECT_EQ(kx_toolkit_loaded(), 1);
  char *why = NULL;
  EXPECT_EQ(kx_toolkit_load(&why), 1);
  EXPECT_EQ(why, nullptr);
}

TEST(Toolkit, FirstCallsKeepTheirArguments) {
  // Six doubles, each in its own vector register, on the function's first call.
  GtkAdjustment *adj = gtk_adjustment_new(2.5, -1.25, 10.75, 0.5, 3.0, 1.5);
  ASSERT_NE(adj, nullptr);
  g_object_ref_sink(adj);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adj), 2.5);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(adj), -1.25);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(adj), 10.75);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(adj), 0.5);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_increment(adj), 3.0);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_size(adj), 1.5);
  g_object_unref(adj);

  // A variadic function's first call: the column types follow the count.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkListStore *store = gtk_list_store_new(4, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_BOOLEAN);
  ASSERT_NE(store, nullptr);
  GtkTreeModel *model = GTK_TREE_MODEL(store);
  ASSERT_EQ(gtk_tree_model_get_n_columns(model), 4);
  EXPECT_EQ(gtk_tree_model_get_column_type(model, 0), G_TYPE_INT);
  EXPECT_EQ(gtk_tree_model_get_column_type(model, 1), G_TYPE_STRING);
  EXPECT_EQ(gtk_tree_model_get_column_type(model, 2), G_TYPE_DOUBLE);
  EXPECT_EQ(gtk_tree_model_get_column_type(model, 3), G_TYPE_BOOLEAN);
  GtkTreeIter iter;
  gtk_list_store_insert_with_values(store, &iter, -1, 0, 42, 1, "text", 2, 0.25, 3, TRUE, -1);
  int number = 0;
  char *text = NULL;
  double fraction = 0;
  gboolean flag = FALSE;
  gtk_tree_model_get(model, &iter, 0, &number, 1, &text, 2, &fraction, 3, &flag, -1);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(text, "text");
  EXPECT_DOUBLE_EQ(fraction, 0.25);
  EXPECT_TRUE(flag);
  g_free(text);
  g_object_unref(store);
}

}  // namespace
