// Container queries: the container map, query lengths, the evaluation of a
// condition against one container and the choice of the container by name.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <string>

#include "core/kx_core.h"
#include "style/ua.h"
#include "tests/support/comma_locale.h"
#include "tests/support/style_env.h"

namespace {

// The expected value is compared with the returned int itself, so an evaluation must give exactly
// 1 or 0 and not just any non-zero number.
struct CondCase {
  const char *condition;
  int holds;
};

// The last argument of cq_eval_expr is the nesting depth at which evaluation starts. These tables
// test whole conditions, so it is 0. The condition is printed on failure, because the rows have no
// other label.
static void expect_conditions(const kx_cq_container *c, const CondCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(cq_eval_expr(cases[i].condition, c, 0), cases[i].holds) << cases[i].condition;
}
#define EXPECT_CONDITIONS(container, table) \
  expect_conditions(container, table, G_N_ELEMENTS(table))

// The fields are name, width, height and type. Both containers have the same size and no name, so
// when they answer differently the type alone is the reason.
static const kx_cq_container kSize500x300 = {NULL, 500, 300, KX_CQ_SIZE};
static const kx_cq_container kInline500x300 = {NULL, 500, 300, KX_CQ_INLINE_SIZE};

TEST(ContainerQuery, ColonSyntax) {
  // An em and a rem count as 16 px, so 30em is 480 and 31.25rem is exactly the width of 500.
  // Percentages refer to the container, so 101% is 505 and fails. An exact width tolerates less
  // than one pixel: 500.9 matches 500 and 501 does not. The feature name may be in any case, but
  // the "min-" prefix must be lower case. A length that cannot be read makes the query false.
  const CondCase cases[] = {
      {"(min-width: 400px)", 1},   {"(max-width: 500px)", 1},   {"(width: 500px)", 1},
      {"(width: 500.9px)", 1},     {"(min-width: 30em)", 1},    {"(min-width: 31.25rem)", 1},
      {"(min-width: 100%)", 1},    {"(min-width: 400)", 1},     {"(min-width: 400 px)", 1},
      {"(min-WIDTH: 400px)", 1},   {"(min-inline-size: 500px)", 1},
      {"(  min-width  :  400px  )", 1},
      {"(min-width: 600px)", 0},   {"(min-width: 101%)", 0},    {"(min-width: 10cqw)", 0},
      {"(min-width: -5px)", 0},    {"(MIN-WIDTH: 400px)", 0},   {"(width: 501px)", 0},
      {"(max-width: 499.5px)", 0}, {"(min-width: px)", 0},      {"(min-width: )", 0},
      {"(aspect-ratio: 1)", 0},    {"(orientation: landscape)", 0},
      {"(min-height: 200px)", 1},  {"(max-block-size: 300px)", 1}, {"(height: 300px)", 1},
  };
  EXPECT_CONDITIONS(&kSize500x300, cases);
}

TEST(ContainerQuery, RangeSyntax) {
  // The feature may stand on either side or between two lengths, and then both comparisons must
  // hold: 400 < 500 is true, but 500 < 500 is not. Here 40% is 200 and 25em is 400. Forms with "="
  // alone are false even when the numbers are equal. A negative length also gives false, although
  // 500 is greater than -1, just like a unit that is not supported.
  const CondCase cases[] = {
      {"(width > 400px)", 1},     {"(width >= 500px)", 1},
      {"(width <= 500px)", 1},    {"(400px < width)", 1},
      {"(600px > width)", 1},     {"(500px >= width)", 1},
      {"(400px < width <= 500px)", 1},
      {"(400px<width<600px)", 1}, {"(600px > width > 400px)", 1},
      {"(width > 40%)", 1},       {"(width > 25em)", 1},
      {"(inline-size > 400px)", 1},
      {"(WIDTH > 400px)", 1},
      {"(width > 500px)", 0},     {"(width < 500px)", 0},
      {"(400px < width < 500px)", 0},
      {"(width = 500px)", 0},     {"(width == 500px)", 0},
      {"(width => 400px)", 0},    {"(width)", 0},
      {"(aspect-ratio > 1)", 0},  {"(width > -1px)", 0},
      {"(width > 1cqw)", 0},      {"(width > foo)", 0},
      {"(height > 200px)", 1},    {"(block-size > 200px)", 1},
      {"(height > 300px)", 0},
  };
  EXPECT_CONDITIONS(&kSize500x300, cases);
}

TEST(ContainerQuery, InlineSizeContainerHasNoHeight) {
  // Height and block-size queries are false for this type whatever the number. "max-height:
  // 9999px" is the telling row: it would hold if the stored height of 300 were consulted.
  const CondCase cases[] = {
      {"(height > 200px)", 0},   {"(block-size > 200px)", 0}, {"(min-height: 200px)", 0},
      {"(max-height: 9999px)", 0}, {"(width > 1px)", 1},      {"(min-inline-size: 500px)", 1},
  };
  EXPECT_CONDITIONS(&kInline500x300, cases);
}

TEST(ContainerQuery, AndOrNot) {
  // A condition with no group places no demand and holds. Groups without a keyword between them
  // are joined as if by "and", which is also how "ornot" is handled: true and false gives 0,
  // whereas reading it as "or not" would give 1.
  const CondCase cases[] = {
      {"", 1},
      {"   ", 1},
      {"and", 1},  // no group at all
      {"not (min-width: 600px)", 1},
      {"NOT (min-width: 400px)", 0},
      {"not not (min-width: 400px)", 1},
      {"(min-width: 600px) or (max-width: 500px)", 1},
      {"(min-width: 600px) OR (max-width: 400px)", 0},
      {"(min-width: 600px) and (max-width: 500px)", 0},
      {"(min-width: 400px) and (max-width: 500px)", 1},
      {"(min-width: 400px) and not (max-width: 450px)", 1},
      {"((min-width: 400px) and (max-width: 450px))", 0},
      {"((min-width: 400px) and (max-width: 550px))", 1},
      {"((min-width: 600px) or (width > 1px)) and (height > 100px)", 1},
      {"not ((min-width: 600px) or (width > 1px))", 0},
      {"(min-width: 400px) (max-width: 450px)", 0},  // no keyword: and
      {"(min-width: 400px", 1},                       // unclosed group runs to the end
      {"(min-width: 400px) ornot (max-width: 1px)", 0},  // "ornot" is no keyword
  };
  EXPECT_CONDITIONS(&kSize500x300, cases);
  // Without a container a real query is false, while a NULL condition holds in the same way as an
  // empty one.
  EXPECT_EQ(cq_eval_expr("(min-width: 1px)", NULL, 0), 0);
  EXPECT_EQ(cq_eval_expr(NULL, &kSize500x300, 0), 1);
}

TEST(ContainerQuery, NestingIsBounded) {
  // Groups 64 levels below the top are evaluated; one more is false.
  std::string ok, deep;
  // The query below brings its own brackets, so 64 more around it put it 64 levels under the
  // outermost group.
  for (int i = 0; i < 64; i++)
    ok += "(";
  ok += "(min-width: 1px)";
  for (int i = 0; i < 64; i++)
    ok += ")";
  EXPECT_EQ(cq_eval_expr(ok.c_str(), &kSize500x300, 0), 1);
  deep = "(" + ok + ")";
  EXPECT_EQ(cq_eval_expr(deep.c_str(), &kSize500x300, 0), 0);
  // Starts beyond the limit by hand, so even a single flat query is refused. This ties the bound
  // to the depth argument and not to the text alone.
  EXPECT_EQ(cq_eval_expr("(min-width: 1px)", &kSize500x300, KX_CQ_MAX_DEPTH + 1), 0);

  // Hostile nesting neither overflows the stack nor takes long.
  std::string hostile(100000, '(');
  hostile += "(width > 1px)";
  hostile += std::string(100000, ')');
  EXPECT_EQ(cq_eval_expr(hostile.c_str(), &kSize500x300, 0), 0);
  // An unclosed group runs to the end of the text, and an empty condition counts as true. The 0
  // expected here can therefore only come from the depth bound.
  std::string unclosed(100000, '(');
  EXPECT_EQ(cq_eval_expr(unclosed.c_str(), &kSize500x300, 0), 0);
  // An odd number of negations makes the result depend on where the cut falls. If it came one
  // level earlier or later, the expected 1 would turn into 0.
  std::string nots;
  for (int i = 0; i < 20000; i++)
    nots += "not (";
  // The group 65 levels down is false; the 65 "not"s above it flip it to true.
  EXPECT_EQ(cq_eval_expr(nots.c_str(), &kSize500x300, 0), 1);
}

TEST(ContainerQuery, Lengths) {
  struct LengthCase {
    const char *text;
    double base;
    double px;
  };
  // The base is used only for percentages: 50% of 300 is 150 and 10% of 200 is 20. The other rows
  // pass 0 to show that they do not need it. Reading stops at a closing bracket, so a caller can
  // pass the rest of a condition. An unreadable length is reported as -1, while "-5px" is read
  // normally and gives -5.
  const LengthCase cases[] = {
      {"400px", 0, 400},   {"400PX", 0, 400},  {"400", 0, 400},     {"400 px", 0, 400},
      {"400)", 0, 400},    {"2em", 0, 32},     {"2rem", 0, 32},     {"1.5EM", 0, 24},
      {"50%", 300, 150},   {"-5px", 0, -5},    {"+.5px", 0, 0.5},   {"1e2px", 0, 100},
      {"10cqw", 0, -1},    {"10vw", 0, -1},    {"px", 0, -1},       {"", 0, -1},
      {"abc", 0, -1},      {"10 %", 200, 20},
  };
  for (const LengthCase &c : cases)
    EXPECT_DOUBLE_EQ(cq_length_px(c.text, c.base), c.px) << c.text;
  EXPECT_EQ(cq_length_px(NULL, 0), -1);
}

TEST(ContainerQuery, NumbersIgnoreTheNumericLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // Checks the precondition of the test. If strtod still read the fraction, the checks below would
  // pass even for code that depends on the locale.
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";
  // A width of 400 separates the two readings: if the fraction of 400.5 were dropped, "min-width:
  // 400.5px" would become 400 >= 400 and hold.
  const kx_cq_container c = {NULL, 400, 300, KX_CQ_SIZE};
  EXPECT_EQ(cq_length_px("1.5em", 0), 24);
  EXPECT_EQ(cq_eval_expr("(min-width: 400.5px)", &c, 0), 0);
  EXPECT_EQ(cq_eval_expr("(width > 399.5px)", &c, 0), 1);
  EXPECT_EQ(cq_eval_expr("(min-width: 400,5px)", &c, 0), 0);  // a comma is no decimal point
  comma.end();
}

TEST(ContainerMap, AddReplaceAndLookup) {
  kx_css_container_map *map = kx_css_container_map_new();
  kx_node *a = kx_node_new_element(g_strdup("div"));
  kx_node *b = kx_node_new_element(g_strdup("div"));

  // After the map and the node come the type, the name, the width and the height.
  kx_css_container_map_add(map, a, "inline-size", "card", 100, 50);
  kx_css_container_map_add(map, a, "SIZE", "side bar", 200, 80);  // replaces the first
  kx_css_container_map_add(map, b, "size", "NONE", 10, 20);
  // A missing node, type or map makes the call do nothing. Of the six calls only those for a and b
  // leave an entry, hence the size of 2 below.
  kx_css_container_map_add(map, NULL, "size", NULL, 1, 1);
  kx_css_container_map_add(map, b, NULL, NULL, 1, 1);
  kx_css_container_map_add(NULL, a, "size", NULL, 1, 1);
  EXPECT_EQ(g_hash_table_size(map), 2u);

  const kx_cq_container *ra = kx_css_container_map_lookup(map, a);
  ASSERT_NE(ra, nullptr);
  EXPECT_STREQ(ra->name, "side bar");
  EXPECT_EQ(ra->type, KX_CQ_SIZE);
  EXPECT_EQ(ra->width, 200);
  EXPECT_EQ(ra->height, 80);
  const kx_cq_container *rb = kx_css_container_map_lookup(map, b);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->name, nullptr);  // "none" is unnamed
  EXPECT_EQ(rb->type, KX_CQ_SIZE);

  // Replaces the entry for b, so the test looks the container up again instead of going on with
  // rb.
  kx_css_container_map_add(map, b, "inline-size", NULL, 1, 2);
  EXPECT_EQ(kx_css_container_map_lookup(map, b)->type, KX_CQ_INLINE_SIZE);
  kx_css_container_map_add(map, b, "normal", "x", 1, 2);  // any other text is inline-size
  EXPECT_EQ(kx_css_container_map_lookup(map, b)->type, KX_CQ_INLINE_SIZE);
  EXPECT_EQ(kx_css_container_map_lookup(map, NULL), nullptr);
  EXPECT_EQ(kx_css_container_map_lookup(NULL, a), nullptr);

  EXPECT_EQ(kx_css_container_map_installed(NULL), nullptr);
  kx_css_set_container_map(NULL, map);  // no record: nothing kept
  EXPECT_EQ(kx_css_container_map_installed(NULL), nullptr);
  // The map is kept in the environment record, so setting and reading it need a real one. The
  // calls with NULL above show that there is no global place it could go to instead.
  style_env_scope page;
  kx_css_set_container_map(&page.env, map);
  EXPECT_EQ(kx_css_container_map_installed(&page.env), map);
  // Takes the map out of the record before it is freed further down, so that the record is not
  // left pointing at freed memory.
  kx_css_set_container_map(&page.env, NULL);
  EXPECT_EQ(kx_css_container_map_installed(&page.env), nullptr);

  // The map goes before the nodes, because its entries are keyed by their addresses.
  kx_css_container_map_free(map);
  kx_css_container_map_free(NULL);
  cq_container_free(NULL);
  kx_node_free(a);
  kx_node_free(b);
}

// Has the signature g_thread_new expects and returns the installed map as the thread's result,
// which g_thread_join then hands back to the test.
static gpointer installed_on_thread(gpointer env) {
  return kx_css_container_map_installed((const kx_style_env *)env);
}

// The map belongs to the record it is set in: another page's record, the
// defaults and another thread without that record see none.
TEST(ContainerMap, InstalledMapBelongsToItsRecord) {
  style_env_scope page, other;
  kx_css_container_map *map = kx_css_container_map_new();
  kx_css_set_container_map(&page.env, map);
  EXPECT_EQ(kx_css_container_map_installed(&other.env), nullptr);
  EXPECT_EQ(kx_css_container_map_installed(NULL), nullptr);
  // This thread is given no record and sees no map, even though one is installed in page. The next
  // thread gets the record and does see it, so the map follows the record and not the thread.
  GThread *thread = g_thread_new("cq", installed_on_thread, NULL);
  EXPECT_EQ(g_thread_join(thread), nullptr);
  thread = g_thread_new("cq", installed_on_thread, &page.env);
  EXPECT_EQ(g_thread_join(thread), map);
  kx_css_set_container_map(&page.env, NULL);
  kx_css_container_map_free(map);
}

TEST(ContainerQuery, ContainerChosenByName) {
  // Outermost first: a named "page main" size container 900 x 700, then an
  // unnamed inline-size container 300 x 100.
  char page[] = "page\tmain";
  const kx_cq_container stack[] = {
      {page, 900, 700, KX_CQ_SIZE},
      {NULL, 300, 100, KX_CQ_INLINE_SIZE},
  };
  // Without a name the innermost container is asked, so 300 fails "min-width: 500px". With a name
  // the container that carries it is asked instead, so 900 passes. An unknown name finds no
  // container and gives 0, although every width here is above 1px. "not" is an operator even where
  // a name could stand: 300 is below 500, so the negated query holds.
  const CondCase cases[] = {
      {"(min-width: 500px)", 0},       // innermost: 300
      {"(max-width: 300px)", 1},
      {"page (min-width: 500px)", 1},  // named: 900
      {"main(min-width: 900px)", 1},
      {"  page   (height > 600px)", 1},
      {"Page (min-width: 500px)", 0},  // names are case-sensitive
      {"pag (min-width: 1px)", 0},     // whole names only
      {"sidebar (min-width: 1px)", 0},
      {"page", 1},                     // a name alone applies
      {"not (min-width: 500px)", 1},   // "not" is no name
      {"NOT (min-width: 200px)", 0},
      {"", 1},
  };
  for (const CondCase &c : cases)
    EXPECT_EQ(cq_condition_applies(c.condition, stack, 2), c.holds) << c.condition;
  // The count decides and not the pointer: with 0 the stack is passed but not considered.
  EXPECT_EQ(cq_condition_applies("(min-width: 1px)", stack, 0), 0);  // no container
  EXPECT_EQ(cq_condition_applies("(min-width: 1px)", NULL, 0), 0);
  EXPECT_EQ(cq_condition_applies(NULL, stack, 2), 1);
}

}  // namespace
