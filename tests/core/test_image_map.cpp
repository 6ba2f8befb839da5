// Client-side image maps: finding the map, the area shapes (rect, circle,
// even-odd polygon, default), coordinate reading and the first-hit rule.
#include <gtest/gtest.h>

#include <string>

#include "core/kx_core.h"

namespace {

struct Doc {
  kx_node *root;
  explicit Doc(const char *html) : root(kx_html_parse(html, -1)) {}
  ~Doc() { kx_node_free(root); }
};

// The href the point resolves to in a 100 x 50 image, or "(none)".
std::string resolve(const Doc &d, const char *usemap, double x, double y,
                    const char **target = NULL) {
  char *href = kx_image_map_resolve(d.root, usemap, target, x, y, 100, 50);
  std::string r = href ? href : "(none)";
  g_free(href);
  return r;
}

TEST(ImageMap, FindsTheMapByNameOrId) {
  Doc d(
      "<map name=m><area shape=default href=by-name></map>"
      "<div><map id=k><area shape=default href=by-id target=_blank></map></div>"
      "<map name=CAPS><area shape=default href=caps></map>");
  EXPECT_EQ(resolve(d, "#m", 1, 1), "by-name");
  EXPECT_EQ(resolve(d, "m", 1, 1), "by-name");
  const char *target = "stale";
  EXPECT_EQ(resolve(d, "#k", 1, 1, &target), "by-id");
  EXPECT_STREQ(target, "_blank");
  EXPECT_EQ(resolve(d, "#caps", 1, 1), "(none)");
  EXPECT_EQ(resolve(d, "#M", 1, 1), "(none)");
  target = "stale";
  EXPECT_EQ(resolve(d, "#", 1, 1, &target), "(none)");
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(resolve(d, "", 1, 1), "(none)");
  EXPECT_EQ(resolve(d, "#m", -1, 1), "(none)");
  EXPECT_EQ(resolve(d, "#m", 1, -0.5), "(none)");
  EXPECT_EQ(kx_image_map_resolve(NULL, "#m", NULL, 1, 1, 100, 50), nullptr);
  EXPECT_EQ(kx_image_map_resolve(d.root, NULL, NULL, 1, 1, 100, 50), nullptr);
  EXPECT_EQ(kx_find_map(d.root, "k", KX_TREE_MAX_DEPTH + 1), nullptr);
}

TEST(ImageMap, Shapes) {
  struct {
    const char *shape, *coords;
    double x, y;
    bool hit;
  } cases[] = {
      // Rectangles: corners in any order, edges inside, extra numbers ignored.
      {"rect", "50,50,0,0", 10, 10, true},
      {"rect", "0,0,50,50", 50, 50, true},
      {"rect", "0,0,50,50", 50.5, 10, false},
      {"RECTANGLE", "0,0,10,10,99", 5, 5, true},
      {NULL, "0,0,10,10", 5, 5, true},
      {"bogus", "0,0,10,10", 5, 5, true},
      {"rect", "0,0,10", 5, 5, false},
      {"rect", NULL, 5, 5, false},
      // Separators: spaces, TABs, line breaks and commas mixed, a trailing comma.
      {"rect", " 0 ,\t0\n,10 , 10,", 5, 5, true},
      // Reading stops at the first text that is not a number.
      {"rect", "0,0,x,10", 5, 5, false},
      {"rect", "0,0,inf,10", 5, 5, false},
      {"rect", "0,0,0x10,10", 5, 5, false},
      {"rect", "0,0,1e999,10", 5, 5, false},
      {"rect", "-5,-5,1.5e1,+10", 14.9, 9, true},
      // "0x5" is the number 0 followed by text that is not a number.
      {"circle", "10,10,0x5", 10, 10, true},
      {"circle", "10,10,0x5", 11, 10, false},
      // Circles: the boundary counts.
      {"circle", "10,10,5", 13, 14, true},
      {"circle", "10,10,5", 14, 14, false},
      {"CIRC", "10,10,5", 10, 10, true},
      {"circle", "10,10", 10, 10, false},
      // Polygons by the even-odd rule.
      {"poly", "0,0,10,0,0,10", 2, 2, true},
      {"polygon", "0,0,10,0,0,10", 8, 8, false},
      {"poly", "0,0,10,0,0", 1, 1, false},
      {"poly", "0,0,10,0,0,10,7", 2, 2, true},
      // A pentagram: its centre lies inside twice, so even-odd leaves it out.
      {"poly", "50,0,79,90,2,35,98,35,21,90", 50, 45, false},
      {"poly", "50,0,79,90,2,35,98,35,21,90", 50, 20, true},
      // The default area covers exactly the image.
      {"default", NULL, 100, 50, true},
      {"DEFAULT", "0,0,1,1", 60, 40, true},
      {"default", NULL, 100.5, 10, false},
      {"default", NULL, 10, 51, false},
  };
  for (auto &c : cases) {
    std::string html = "<map name=m><area href=hit";
    if (c.shape) html += std::string(" shape='") + c.shape + "'";
    if (c.coords) html += std::string(" coords='") + c.coords + "'";
    html += "></map>";
    Doc d(html.c_str());
    EXPECT_EQ(resolve(d, "#m", c.x, c.y), c.hit ? "hit" : "(none)")
        << (c.shape ? c.shape : "(no shape)") << " " << (c.coords ? c.coords : "(no coords)")
        << " at " << c.x << "," << c.y;
  }
}

TEST(ImageMap, FirstAreaDecides) {
  Doc d(
      "<map name=m>"
      "<area shape=rect coords='0,0,10,10' href=small>"
      "<div><area shape=circle coords='50,25,5' id=nohref></div>"
      "<area shape=circle coords='50,25,20' href=big>"
      "<area shape=default href=rest>"
      "</map>");
  EXPECT_EQ(resolve(d, "#m", 5, 5), "small");
  // The nested area without an href is hit first: nothing is followed.
  EXPECT_EQ(resolve(d, "#m", 50, 25), "(none)");
  EXPECT_EQ(resolve(d, "#m", 50, 8), "big");
  EXPECT_EQ(resolve(d, "#m", 90, 45), "rest");
  EXPECT_EQ(resolve(d, "#m", 101, 45), "(none)");
  kx_node *map = kx_find_map(d.root, "m", 0);
  ASSERT_NE(map, nullptr);
  kx_node *area = kx_map_first_area(map, 0, 50, 25, 100, 50);
  ASSERT_NE(area, nullptr);
  EXPECT_STREQ(kx_element_get_attr(area, "id"), "nohref");
}

}  // namespace
