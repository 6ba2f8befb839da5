// Shorthand expansion: a shorthand declaration becomes declarations of the
// longhands it covers. A valid shorthand sets every one of them (those its
// value leaves out get their initial values, so "font: 16px Arial" is not
// bold on a bold heading); a value with a token that fits nowhere, or that
// its longhand refuses, is invalid and sets nothing.
#include "style/props.h"

#include <string.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Owned whitespace tokens of a value (see split_ws_limit).
struct tokens {
  // Filled from index 0 by the constructor; entries at n and above are never set, so read no
  // further than n.
  char *t[64];
  int n = 0;
  // The limit is clamped to the 64 slots of t. Callers mostly ask for one token more than they
  // accept, so that surplus input shows up as a count that is too high: expand_pair asks for 3 and
  // accepts 1 or 2.
  tokens(const char *text, int max) { n = split_ws_limit(text, t, max < 64 ? max : 64); }
  ~tokens() {
    for (int i = 0; i < n; i++)
      g_free(t[i]);
  }
  // A copy would hold the same pointers, and both destructors would then free them.
  tokens(const tokens &) = delete;
  tokens &operator=(const tokens &) = delete;
};

// Where an expander appends its longhands before they are accepted.
struct sink {
  // Borrowed for the length of one expansion.
  const kx_style_env *env;  // the page's record calc() resolves viewport units against
  GArray *decls;
  int important;
};

// Parses `text` for longhand `id` and appends it; 0 when the grammar refused.
int put(sink *s, int id, const char *text) {
  // The parsed value's reference passes to the declaration, so it is not freed here. If a later
  // token of the same shorthand fails, expand_shorthand finds the declaration in the array and
  // frees the value there.
  kx_css_value *v = parse_value_for(s->env, id, text);
  if (!v)
    return 0;
  decl_append(s->decls, id, v, s->important);
  return 1;
}

// Appends a value the caller has already built, with no grammar check. The declaration takes over
// the caller's reference; to use one value twice, take a further reference first, as expand_line
// does.
void put_value(sink *s, int id, kx_css_value *v) { decl_append(s->decls, id, v, s->important); }

// Folds ASCII letters only and ignores the locale, so keywords compare the same way on every
// system.
int ieq(const char *a, const char *b) { return g_ascii_strcasecmp(a, b) == 0; }

// Just the yes or no matters; the four components are thrown away and the longhand's grammar
// parses the token again.
int is_color(const char *token) {
  uint8_t r, g, b, a;
  return parse_color(token, &r, &g, &b, &a);
}

// Adds the two colour keywords by name, so the sorting code sees them as colours whatever
// parse_color makes of them.
int is_color_word(const char *token) {
  return is_color(token) || ieq(token, "currentcolor") || ieq(token, "transparent");
}

// A bare number passes too: parse_length reports it with KX_UNIT_NUMBER. Callers that must tell
// "2" from "2px" call parse_length themselves and look at the unit.
int is_length(const char *token) {
  double number;
  kx_css_unit unit;
  return parse_length(token, &number, &unit);
}

int is_width_keyword(const char *token) { return ieq(token, "thin") || ieq(token, "medium") || ieq(token, "thick"); }

// The list must end with NULL, since the loop has no other bound.
int in_list(const char *token, const char *const *words) {
  for (; *words; words++)
    if (ieq(token, *words))
      return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Borders, outlines and column rules
// ---------------------------------------------------------------------------

struct side_ids {
  // The order width, colour, style is relied on by the constants below and by the order in which
  // expand_line appends.
  int width, color, style;
};

// Sorts up to four tokens into width, colour and style; each kind at most
// once. Returns 0 when a token fits nowhere.
int sort_line_tokens(const tokens &tk, const char **width, const char **color, const char **style) {
  // The caller splits with a limit of 4, so a fourth token is seen here and makes the value
  // invalid.
  if (tk.n == 0 || tk.n > 3)
    return 0;
  *width = *color = *style = NULL;
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    // Style is the fallback slot: a token that is neither colour nor width lands there, and the
    // style longhand's grammar has the last word on it. "1px solid red" gives width 1px, style
    // solid, colour red.
    const char **slot = is_color_word(t) ? color : (is_length(t) || is_width_keyword(t)) ? width : style;
    // A second token of the same kind finds its slot taken, so "solid dashed" is refused.
    if (*slot)
      return 0;
    *slot = t;
  }
  return 1;
}

// Every side's width, colour and style longhands take the same grammar as
// the first side's, so each token is parsed once and the further sides hold
// references to the first side's values.
//
// OPTIMIZATION: "border" is among the commonest declarations of a sheet,
// and parsing its tokens once instead of once per side takes a quarter of
// the work.
int expand_line(sink *s, const char *value, const side_ids *sides, int n_sides) {
  // The three text pointers below point into tk, which therefore has to outlive the last use of
  // them.
  tokens tk(value, 4);
  const char *width, *color, *style;
  if (!sort_line_tokens(tk, &width, &color, &style))
    return 0;
  // An index and not a pointer, because appending may move the array's storage.
  guint first = s->decls->len;
  // The first side is appended in the order width, colour, style, leaving out what the value
  // omits. The loop below counts on this order. A failure part way leaves entries behind, which
  // expand_shorthand removes.
  if (width && !put(s, sides[0].width, width))
    return 0;
  if (color && !put(s, sides[0].color, color))
    return 0;
  if (style && !put(s, sides[0].style, style))
    return 0;
  // Starts at 1 because side 0 was parsed above; a shorthand for one side skips the loop.
  for (int i = 1; i < n_sides; i++) {
    const int ids[3] = {sides[i].width, sides[i].color, sides[i].style};
    const char *const texts[3] = {width, color, style};
    // Walks the first side's declarations again for each further side. It moves on only for kinds
    // that were given: for "1px solid" the width is at first and the style at first + 1, and the
    // missing colour must not advance it.
    guint at = first;
    for (int k = 0; k < 3; k++) {
      if (!texts[k])
        continue;
      // The value pointer is copied out before the append, so it stays good even if the array is
      // moved.
      kx_css_value *v = g_array_index(s->decls, kx_css_decl, at++).value;
      // Each declaration needs a reference of its own, because the rollback frees the value of
      // each declaration separately.
      put_value(s, ids[k], kx_css_value_ref(v));
    }
  }
  return 1;
}

// Initialisers are positional: width, colour, style, as in side_ids.
const side_ids kTop = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_TOP_COLOR, KX_PROP_BORDER_TOP_STYLE};
const side_ids kRight = {KX_PROP_BORDER_RIGHT_WIDTH, KX_PROP_BORDER_RIGHT_COLOR, KX_PROP_BORDER_RIGHT_STYLE};
const side_ids kBottom = {KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_BOTTOM_COLOR, KX_PROP_BORDER_BOTTOM_STYLE};
const side_ids kLeft = {KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_BORDER_LEFT_COLOR, KX_PROP_BORDER_LEFT_STYLE};
const side_ids kOutline = {KX_PROP_OUTLINE_WIDTH, KX_PROP_OUTLINE_COLOR, KX_PROP_OUTLINE_STYLE};
const side_ids kColumnRule = {KX_PROP_COLUMN_RULE_WIDTH, KX_PROP_COLUMN_RULE_COLOR, KX_PROP_COLUMN_RULE_STYLE};

int x_border_top(sink *s, const char *v) { return expand_line(s, v, &kTop, 1); }
int x_border_right(sink *s, const char *v) { return expand_line(s, v, &kRight, 1); }
int x_border_bottom(sink *s, const char *v) { return expand_line(s, v, &kBottom, 1); }
int x_border_left(sink *s, const char *v) { return expand_line(s, v, &kLeft, 1); }
int x_border(sink *s, const char *v) {
  // Top comes first, so it is the side that gets parsed and the other three refer to its values.
  const side_ids all[4] = {kTop, kRight, kBottom, kLeft};
  return expand_line(s, v, all, 4);
}
// Block always means top and bottom here, and inline left and right; the writing mode plays no
// part in the mapping.
int x_border_block(sink *s, const char *v) {
  const side_ids both[2] = {kTop, kBottom};
  return expand_line(s, v, both, 2);
}
int x_border_inline(sink *s, const char *v) {
  const side_ids both[2] = {kLeft, kRight};
  return expand_line(s, v, both, 2);
}
int x_outline(sink *s, const char *v) { return expand_line(s, v, &kOutline, 1); }
int x_column_rule(sink *s, const char *v) { return expand_line(s, v, &kColumnRule, 1); }

// Start and end longhands from one or two tokens.
int expand_pair(sink *s, const char *value, int start, int end) {
  // A limit of 3 lets a third token be noticed and refused.
  tokens tk(value, 3);
  if (tk.n < 1 || tk.n > 2)
    return 0;
  // A single token serves both ends: "margin-block: 1em" sets top and bottom to 1em. If the end is
  // refused, the start is already in the array and is taken back by expand_shorthand.
  return put(s, start, tk.t[0]) && put(s, end, tk.t[tk.n == 2 ? 1 : 0]);
}

// ---------------------------------------------------------------------------
// Box shorthands
// ---------------------------------------------------------------------------

int expand_quad(sink *s, const char *value, int top, int right, int bottom, int left) {
  tokens tk(value, 4);
  // Needed because emit_quad returns 0 for an empty list, which the next line would read as
  // success.
  if (tk.n < 1)
    return 0;
  // emit_quad returns how many sides were refused, and appends the others regardless. One refused
  // side fails the whole shorthand. The tokens are only lent and remain owned by tk.
  return emit_quad(s->env, s->decls, top, right, bottom, left, tk.t, tk.n, s->important) == 0;
}

int x_margin(sink *s, const char *v) {
  return expand_quad(s, v, KX_PROP_MARGIN_TOP, KX_PROP_MARGIN_RIGHT, KX_PROP_MARGIN_BOTTOM, KX_PROP_MARGIN_LEFT);
}
int x_padding(sink *s, const char *v) {
  return expand_quad(s, v, KX_PROP_PADDING_TOP, KX_PROP_PADDING_RIGHT, KX_PROP_PADDING_BOTTOM,
                     KX_PROP_PADDING_LEFT);
}
int x_inset(sink *s, const char *v) {
  return expand_quad(s, v, KX_PROP_TOP, KX_PROP_RIGHT, KX_PROP_BOTTOM, KX_PROP_LEFT);
}
// Unlike "border", each of the four sides is parsed on its own here, since the sides may have
// different values.
int x_border_width(sink *s, const char *v) {
  return expand_quad(s, v, KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH, KX_PROP_BORDER_BOTTOM_WIDTH,
                     KX_PROP_BORDER_LEFT_WIDTH);
}
int x_border_color(sink *s, const char *v) {
  return expand_quad(s, v, KX_PROP_BORDER_TOP_COLOR, KX_PROP_BORDER_RIGHT_COLOR, KX_PROP_BORDER_BOTTOM_COLOR,
                     KX_PROP_BORDER_LEFT_COLOR);
}
int x_border_style(sink *s, const char *v) {
  return expand_quad(s, v, KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE, KX_PROP_BORDER_BOTTOM_STYLE,
                     KX_PROP_BORDER_LEFT_STYLE);
}

int x_margin_block(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_MARGIN_TOP, KX_PROP_MARGIN_BOTTOM); }
int x_margin_inline(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_MARGIN_LEFT, KX_PROP_MARGIN_RIGHT); }
int x_padding_block(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_PADDING_TOP, KX_PROP_PADDING_BOTTOM);
}
int x_padding_inline(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_PADDING_LEFT, KX_PROP_PADDING_RIGHT);
}
int x_inset_block(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_TOP, KX_PROP_BOTTOM); }
int x_inset_inline(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_LEFT, KX_PROP_RIGHT); }
int x_border_block_width(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_BOTTOM_WIDTH);
}
int x_border_inline_width(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH);
}
int x_border_block_style(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_BOTTOM_STYLE);
}
int x_border_inline_style(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_BORDER_LEFT_STYLE, KX_PROP_BORDER_RIGHT_STYLE);
}
int x_border_block_color(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_BORDER_TOP_COLOR, KX_PROP_BORDER_BOTTOM_COLOR);
}
int x_border_inline_color(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_BORDER_LEFT_COLOR, KX_PROP_BORDER_RIGHT_COLOR);
}
// Row comes before column, so "gap: 10px 20px" puts 10px between rows and 20px between columns.
int x_gap(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_ROW_GAP, KX_PROP_COLUMN_GAP); }
// In the place-* shorthands the align longhand takes the first token and the justify longhand the
// second.
int x_place_items(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_ALIGN_ITEMS, KX_PROP_JUSTIFY_ITEMS); }
int x_place_self(sink *s, const char *v) { return expand_pair(s, v, KX_PROP_ALIGN_SELF, KX_PROP_JUSTIFY_SELF); }
int x_place_content(sink *s, const char *v) {
  return expand_pair(s, v, KX_PROP_ALIGN_CONTENT, KX_PROP_JUSTIFY_CONTENT);
}

int x_border_radius(sink *s, const char *value) {
  // The vertical radii after "/" are not kept.
  const char *end = value + strlen(value);
  // Without a slash the scan stops at the end, and the whole value is horizontal radii. For "4px
  // 8px / 2px" the part kept is "4px 8px ".
  const char *slash = css_scan_until(value, end, "/", NULL);
  std::string horizontal(value, slash - value);
  tokens tk(horizontal.c_str(), 5);
  if (tk.n < 1 || tk.n > 4)
    return 0;
  // Missing corners copy others, going clockwise from the top left: bottom right falls back to top
  // left, and bottom left to top right. "4px 8px" gives 4, 8, 4, 8.
  const char *tl = tk.t[0];
  const char *tr = tk.n >= 2 ? tk.t[1] : tl;
  const char *br = tk.n >= 3 ? tk.t[2] : tl;
  const char *bl = tk.n >= 4 ? tk.t[3] : tr;
  // The last put stores the top-left radius under the single KX_PROP_BORDER_RADIUS longhand as
  // well. That id is in this shorthand's table row, so leaving it unset would make
  // expand_shorthand fill in an initial value if there is one.
  return put(s, KX_PROP_BORDER_TOP_LEFT_RADIUS, tl) && put(s, KX_PROP_BORDER_TOP_RIGHT_RADIUS, tr) &&
         put(s, KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS, br) && put(s, KX_PROP_BORDER_BOTTOM_LEFT_RADIUS, bl) &&
         put(s, KX_PROP_BORDER_RADIUS, tl);
}

// ---------------------------------------------------------------------------
// Backgrounds and positions
// ---------------------------------------------------------------------------

int is_vertical_word(const char *t) { return ieq(t, "top") || ieq(t, "bottom"); }
int is_horizontal_word(const char *t) { return ieq(t, "left") || ieq(t, "right"); }

// Writes x then y from one or two components; `swap` lets "top left"
// name y first.
int put_position(sink *s, int x_id, int y_id, const char *first, const char *second, int swap) {
  // With one component the other axis is centred: "top" gives x center and y top, while "30%"
  // gives x 30% and y center.
  const char *x, *y;
  if (second) {
    // The order is reversed only when both words are in the wrong places, as in "top left", which
    // becomes x left and y top.
    int swapped = swap && is_vertical_word(first) && is_horizontal_word(second);
    x = swapped ? second : first;
    y = swapped ? first : second;
  } else if (is_vertical_word(first)) {
    x = "center";
    y = first;
  } else {
    x = first;
    y = "center";
  }
  return put(s, x_id, x) && put(s, y_id, y);
}

int is_position_word(const char *t) {
  return is_vertical_word(t) || is_horizontal_word(t) || ieq(t, "center");
}

// One axis of an edge-offset position: `edge` with an optional offset from
// it. left and top count from the start, right and bottom from the far end
// (100% less the offset). Returns owned, or NULL for an offset that is no
// length or percentage.
kx_css_value *edge_offset_value(const kx_style_env *env, const char *edge, const char *offset,
                                int is_y) {
  // The background-position grammar reads the offset for object-position too; the caller supplies
  // the longhand ids when it appends the result.
  int id = is_y ? KX_PROP_BACKGROUND_POSITION_Y : KX_PROP_BACKGROUND_POSITION_X;
  kx_css_value *v = parse_value_for(env, id, offset ? offset : edge);
  // Without an offset the edge keyword itself was parsed and is the answer. With one, left and top
  // already count from the start, so the offset is used as it is.
  if (!v || !offset || (!ieq(edge, "right") && !ieq(edge, "bottom")))
    return v;
  // The sum below needs one number and one unit, so an offset of another kind is refused for right
  // and bottom.
  if (v->kind != KX_CSS_LENGTH) {
    kx_css_value_free(v);
    return NULL;
  }
  // Number and unit are copied out first, because the value that holds them is freed next.
  double n = v->length.number;
  kx_css_unit unit = v->length.unit;
  kx_css_value_free(v);
  // A percentage folds into a plain length: "right 20%" becomes 80%.
  if (unit == KX_UNIT_PCT)
    return kx_css_value_new_length(100 - n, KX_UNIT_PCT);
  // Other units cannot be subtracted until the box size is known, so the terms are kept apart:
  // "right 10px" becomes 100 percent with px = -10.
  kx_css_value *mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.percent = 100;
  if (unit == KX_UNIT_PX)
    mix->mix.px = -n;
  else if (unit == KX_UNIT_EM)
    mix->mix.em = -n;
  else if (unit == KX_UNIT_REM)
    mix->mix.rem = -n;
  else {
    // The mix carries px, em and rem terms here; an offset in another unit makes the whole
    // position invalid.
    kx_css_value_free(mix);
    return NULL;
  }
  return mix;
}

// The three- and four-value forms: two keyword groups, each a keyword with
// an optional offset (never after center), one per axis.
int expand_edge_position(sink *s, const tokens &tk, int x_id, int y_id) {
  // Entry k of both arrays describes the k-th group in source order, not an axis; the axis is
  // worked out further down. "right 10px bottom 20px" gives edges right and bottom with offsets
  // 10px and 20px.
  const char *edge[2] = {NULL, NULL}, *offset[2] = {NULL, NULL};
  int groups = 0;
  // The index moves inside the body, by one token for a bare keyword and by two for a keyword with
  // an offset.
  for (int i = 0; i < tk.n;) {
    // Refuses a third group, and a group that does not open with a keyword, such as the 20px in
    // "left 10px 20px".
    if (groups == 2 || !is_position_word(tk.t[i]))
      return 0;
    edge[groups] = tk.t[i++];
    if (i < tk.n && !is_position_word(tk.t[i])) {
      if (ieq(edge[groups], "center"))
        return 0;
      offset[groups] = tk.t[i++];
    }
    groups++;
  }
  if (groups != 2)
    return 0;
  // Which group is horizontal: a left/right word, or the other of a top/bottom one.
  int x_first;
  // One telling word is enough to settle the order, so "center top 10px" works: the second edge is
  // vertical, hence the first group is x.
  if (is_horizontal_word(edge[0]) || is_vertical_word(edge[1]))
    x_first = 1;
  else if (is_vertical_word(edge[0]) || is_horizontal_word(edge[1]))
    x_first = 0;
  else
    return 0;
  int xi = x_first ? 0 : 1, yi = 1 - xi;
  // The choice above looked at one word only, so the other may clash. "left 10px right 5px" names
  // the horizontal axis twice and is caught here.
  if (is_vertical_word(edge[xi]) || is_horizontal_word(edge[yi]))
    return 0;
  // Both axes are parsed before either is appended, so a failure on one never leaves the other in
  // the list.
  kx_css_value *x = edge_offset_value(s->env, edge[xi], offset[xi], 0);
  kx_css_value *y = edge_offset_value(s->env, edge[yi], offset[yi], 1);
  if (!x || !y) {
    kx_css_value_free(x);
    kx_css_value_free(y);
    return 0;
  }
  // From here the declarations own both values.
  put_value(s, x_id, x);
  put_value(s, y_id, y);
  return 1;
}

int expand_position(sink *s, const char *value, int x_id, int y_id, int swap) {
  // Three or four tokens must be the edge-offset form; one or two are plain components. The limit
  // of 5 exposes a value that is too long.
  tokens tk(value, 5);
  if (tk.n == 3 || tk.n == 4)
    return expand_edge_position(s, tk, x_id, y_id);
  if (tk.n < 1 || tk.n > 2)
    return 0;
  return put_position(s, x_id, y_id, tk.t[0], tk.n == 2 ? tk.t[1] : NULL, swap);
}

int x_background_position(sink *s, const char *v) {
  return expand_position(s, v, KX_PROP_BACKGROUND_POSITION_X, KX_PROP_BACKGROUND_POSITION_Y, 0);
}
int x_object_position(sink *s, const char *v) {
  return expand_position(s, v, KX_PROP_OBJECT_POSITION_X, KX_PROP_OBJECT_POSITION_Y, 1);
}

// Looks at the opening of the token only, with the bracket included so that a bare word does not
// match. Whether the rest is well formed is left to the grammar of the longhand.
int is_image_token(const char *t) {
  static const char *const prefixes[] = {"url(", "linear-gradient(", "radial-gradient(", "conic-gradient(",
                                         "repeating-linear-gradient(", "repeating-radial-gradient(",
                                         "repeating-conic-gradient(", "image-set(", "-webkit-image-set("};
  for (const char *p : prefixes)
    if (g_ascii_strncasecmp(t, p, strlen(p)) == 0)
      return 1;
  return 0;
}

// A lookahead for x_background: it tells whether b can be the second half of a size starting with
// a. If the pair does not parse, b is left to be sorted like an ordinary token.
int bg_size_ok(const char *a, const char *b) {
  std::string joined = std::string(a) + " " + b;
  // Only whether it parses: no page input changes that.
  kx_css_value *v = parse_value_for(NULL, KX_PROP_BACKGROUND_SIZE, joined.c_str());
  int ok = v != NULL;
  kx_css_value_free(v);
  return ok;
}

// Reads the first layer's image: a gradient, image-set(), url() or none.
int background_image(sink *s, const char *value, int *has_image) {
  *has_image = 0;
  const char *end = value + strlen(value);
  // Ends at the first comma, or at the end of the value when there is a single layer.
  const char *first_end = css_scan_until(value, end, ",", NULL);
  char *first = css_trim_dup_range(value, first_end);
  tokens tk(first, 16);
  // The tokens are separate allocations that tk frees itself, so this copy can go at once.
  g_free(first);
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    // The first image or "none" decides; other tokens are passed over here, because x_background
    // sorts them afterwards.
    if (!is_image_token(t) && !ieq(t, "none"))
      continue;
    kx_css_value *v = parse_value_for(s->env, KX_PROP_BACKGROUND_IMAGE, t);
    // An image that does not parse invalidates the whole shorthand.
    if (!v)
      return 0;
    put_value(s, KX_PROP_BACKGROUND_IMAGE, v);
    *has_image = 1;
    // The value's "none" also sets has_image, which tells x_background that the token has been
    // dealt with.
    return 1;
  }
  // Finding no image is still success: "background: red" comes through here with has_image at 0.
  return 1;
}

int x_background(sink *s, const char *value) {
  int has_image;
  if (!background_image(s, value, &has_image))
    return 0;
  // Position, size and repeat belong to the image and are read from the
  // first layer; the colour may only be given in the last layer.
  const char *end = value + strlen(value);
  // Set by the scan when it meets a comma, that is, when there is more than one layer.
  char several = 0;
  const char *first_end = css_scan_until(value, end, ",", &several);
  const char *last_start = value;
  if (several) {
    last_start = first_end + 1;
    // Steps past one comma at a time until none is left. For "none, none, red" last_start ends up
    // on " red".
    for (;;) {
      char found = 0;
      const char *comma = css_scan_until(last_start, end, ",", &found);
      if (!found)
        break;
      last_start = comma + 1;
    }
  }
  std::string first_layer(value, first_end - value);
  tokens tk(first_layer.c_str(), 16);
  // Records whether the value has contributed something known. It is the return value, so a lone
  // "/" leaves it at 0 and is refused.
  int used = has_image;
  int color_done = 0;
  if (several) {
    // The last layer is searched for its colour and nothing else; its first colour token is the
    // one stored.
    tokens last_tokens(last_start, 16);
    for (int i = 0; i < last_tokens.n && !color_done; i++) {
      if (!is_color_word(last_tokens.t[i]))
        continue;
      if (!put(s, KX_PROP_BACKGROUND_COLOR, last_tokens.t[i]))
        return 0;
      color_done = used = 1;
    }
  }
  const char *size_first = NULL, *size_second = NULL;
  const char *pos[2] = {NULL, NULL};
  int n_pos = 0;
  // pos and size_first keep c_str() pointers into these strings, so the vector must never
  // reallocate: moving a short string moves its characters too. tk holds at most 16 tokens and
  // each adds at most two pieces, which is the 32 reserved. Raise both numbers together.
  std::vector<std::string> pieces;  // parts of tokens cut at "/"
  pieces.reserve(32);
  static const char *const repeats[] = {"no-repeat", "repeat", "repeat-x", "repeat-y", "space", "round", NULL};
  static const char *const ignored[] = {"scroll", "fixed", "local", "border-box", "padding-box", "content-box",
                                        "text", "none", NULL};
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    // background_image has already stored the image. Skipping it this early also keeps the slashes
    // inside a url() away from the splitting below.
    if (is_image_token(t) || (ieq(t, "none") && has_image))
      continue;
    if (is_color_word(t)) {
      // With several layers a colour in the first is an error, and so is a second colour in a
      // single layer.
      if (several || color_done || !put(s, KX_PROP_BACKGROUND_COLOR, t))
        return 0;
      color_done = used = 1;
      continue;
    }
    // A slash standing alone: the next token is the size, and the one after joins it if the two
    // parse as a pair, as in "center / 50% auto".
    if (strcmp(t, "/") == 0) {
      size_first = size_second = NULL;
      if (i + 1 < tk.n) {
        size_first = tk.t[++i];
        if (i + 1 < tk.n && bg_size_ok(size_first, tk.t[i + 1]))
          size_second = tk.t[++i];
      }
      continue;
    }
    // A slash inside a token, as in "center/cover", separates the last position component from the
    // size. Colours were handled above, so a slash inside a colour function does not get here.
    const char *slash = strchr(t, '/');
    if (slash) {
      pieces.emplace_back(t, slash - t);
      // Empty when the token starts with the slash, as in "/cover"; there is then no position to
      // record.
      if (!pieces.back().empty()) {
        if (n_pos < 2)
          pos[n_pos++] = pieces.back().c_str();
      }
      pieces.emplace_back(slash + 1);
      // Empty when the token ends in the slash, as in "center/ cover"; the following token is then
      // sorted by itself.
      if (!pieces.back().empty()) {
        size_first = pieces.back().c_str();
        size_second = NULL;
        if (i + 1 < tk.n && bg_size_ok(size_first, tk.t[i + 1]))
          size_second = tk.t[++i];
      }
      continue;
    }
    if (in_list(t, repeats)) {
      if (!put(s, KX_PROP_BACKGROUND_REPEAT, t))
        return 0;
      used = 1;
      continue;
    }
    // These two words can only be sizes, so they need no slash in front. This is also how the
    // second token of "center/ cover" is picked up.
    if (ieq(t, "cover") || ieq(t, "contain")) {
      size_first = t;
      size_second = NULL;
      continue;
    }
    if (ieq(t, "center") || is_vertical_word(t) || is_horizontal_word(t) ||
        is_length(t)) {
      if (n_pos < 2)
        pos[n_pos++] = t;
      continue;
    }
    // Valid words for which this table keeps no longhand. They set nothing, but they do count, so
    // "background: fixed" is accepted and the covered longhands fall back to their initial values.
    if (in_list(t, ignored)) {
      used = 1;
      continue;
    }
    return 0;  // a token that belongs to no longhand
  }
  // The size is one longhand, so its two parts are joined into a single text before parsing.
  if (size_first) {
    std::string size = size_second ? std::string(size_first) + " " + size_second : std::string(size_first);
    if (!put(s, KX_PROP_BACKGROUND_SIZE, size.c_str()))
      return 0;
    used = 1;
  }
  if (n_pos > 0) {
    // pos[1] is still NULL when one component was given, and put_position then centres the other
    // axis.
    if (!put_position(s, KX_PROP_BACKGROUND_POSITION_X, KX_PROP_BACKGROUND_POSITION_Y, pos[0], pos[1], 1))
      return 0;
    used = 1;
  }
  return used;
}

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------

int x_font(sink *s, const char *value) {
  tokens tk(value, 64);
  int size_index = -1;
  double size = 0, lh = 0;
  kx_css_unit unit = KX_UNIT_PX, lh_unit = KX_UNIT_NUMBER;
  int has_lh = 0;
  // The first token that reads as a size splits the value: style, weight and the like before it,
  // family after it. Bare numbers are not sizes, so in "700 16px Arial" the search passes 700 and
  // stops at index 1.
  for (int i = 0; i < tk.n && size_index < 0; i++)
    if (parse_font_size_token(tk.t[i], &size, &unit, &lh, &lh_unit, &has_lh))
      size_index = i;
  // A font without a size or without a family is not a font.
  if (size_index < 0)
    return 0;
  // Accepted in front of the size but not stored, because the shorthand has no stretch longhand in
  // its table row. "normal" belongs here too: it leaves everything at its initial value.
  static const char *const stretches[] = {"ultra-condensed", "extra-condensed", "condensed", "semi-condensed",
                                          "semi-expanded",   "expanded",        "extra-expanded",
                                          "ultra-expanded",  "normal",          NULL};
  for (int i = 0; i < size_index; i++) {
    const char *t = tk.t[i];
    if (ieq(t, "italic") || ieq(t, "oblique")) {
      // Oblique is stored as italic.
      put_value(s, KX_PROP_FONT_STYLE, kx_css_value_new_text(KX_CSS_KEYWORD, "italic", -1));
    } else if (ieq(t, "bold") || ieq(t, "bolder") || ieq(t, "lighter")) {
      // The lower-cased copy is handed to the new value and not freed here, unlike the one made
      // for the family below.
      put_value(s, KX_PROP_FONT_WEIGHT,
                kx_css_value_take_keyword(ascii_lower(t, (gssize)strlen(t))));
    } else if (g_ascii_isdigit(t[0])) {
      const char *p = t;
      double weight;
      // The number must use up the whole token, so "700x" is refused.
      if (!css_read_number(&p, p + strlen(p), &weight) || *p)
        return 0;
      // Weights outside 100..900 are ignored.
      if (weight >= 100 && weight <= 900)
        put_value(s, KX_PROP_FONT_WEIGHT, kx_css_value_new_text(KX_CSS_KEYWORD, t, -1));
    } else if (ieq(t, "small-caps")) {
      put_value(s, KX_PROP_FONT_VARIANT, kx_css_value_new_text(KX_CSS_KEYWORD, "small-caps", -1));
    } else if (!in_list(t, stretches)) {
      // An unknown word before the size makes the declaration invalid.
      return 0;
    }
  }
  // Index of the first family token. It moves on when the line height turns out to be in tokens of
  // its own.
  int family_from = size_index + 1;
  // The line height may be written four ways: "16px/1.5", "16px/ 1.5", "16px /1.5" and "16px /
  // 1.5". The first has been read by parse_font_size_token; the code below finds the others.
  const char *slash = strchr(tk.t[size_index], '/');
  // "16px/normal" passes although no line height was read; has_lh stays 0 and the longhand gets
  // its initial value.
  if (slash && slash[1] && !has_lh && !ieq(slash + 1, "normal"))
    return 0;  // "12px/abc"
  if (!has_lh && !(slash && slash[1])) {
    const char *lh_text = NULL;
    if (slash) {  // the size token ends in "/"
      // A slash promises a line height, so ending the value there is an error.
      if (family_from >= tk.n)
        return 0;
      // The increment consumes the token, which would otherwise become part of the family name.
      lh_text = tk.t[family_from++];
    } else if (family_from < tk.n && tk.t[family_from][0] == '/') {
      const char *next = tk.t[family_from++];
      if (next[1])
        lh_text = next + 1;
      else if (family_from < tk.n)
        lh_text = tk.t[family_from++];
      else
        return 0;
    }
    if (lh_text && !ieq(lh_text, "normal")) {
      if (!parse_length(lh_text, &lh, &lh_unit))
        return 0;
      has_lh = 1;
    }
  }
  // The family is rebuilt from the remaining tokens with single spaces, so "Times  New Roman" is
  // stored as "Times New Roman".
  GString *family = g_string_new(NULL);
  for (int i = family_from; i < tk.n; i++) {
    if (family->len)
      g_string_append_c(family, ' ');
    g_string_append(family, tk.t[i]);
  }
  // The check runs on a lower-cased copy, while the stored family keeps the author's capitals.
  char *lower = ascii_lower(family->str, (gssize)family->len);
  int family_ok = keyword_value_ok(KX_PROP_FONT_FAMILY, lower);
  g_free(lower);
  if (!family_ok) {
    g_string_free(family, TRUE);
    return 0;
  }
  // Size, line height and family are appended only once the family has passed. Style and weight
  // are in the list already, and a refusal leaves them for expand_shorthand to remove.
  put_value(s, KX_PROP_FONT_SIZE, kx_css_value_new_length(size, unit));
  if (has_lh)
    put_value(s, KX_PROP_LINE_HEIGHT, kx_css_value_new_length(lh, lh_unit));
  put_value(s, KX_PROP_FONT_FAMILY, kx_css_value_new_text(KX_CSS_KEYWORD, family->str, -1));
  g_string_free(family, TRUE);
  return 1;
}

// ---------------------------------------------------------------------------
// Flex, grid and columns
// ---------------------------------------------------------------------------

std::string format_g(double number) {
  // Formats with a point as decimal separator in any locale, as the CSS grammar needs; plain
  // printf could write "0,5". %g gives "1" for 1 and "1.5" for 1.5.
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buf, sizeof buf, "%g", number);
  return buf;
}

// A calc-family function that the flex-basis grammar takes as a length.
int is_calc_length(const char *token) {
  // Plain lengths and numbers are x_flex's own business, so they are answered with 0 here.
  if (is_length(token))
    return 0;
  // Only whether it parses: no page input changes that.
  kx_css_value *v = parse_value_for(NULL, KX_PROP_FLEX_BASIS, token);
  // A keyword also parses as a flex-basis but is not a length, so its kind is excluded.
  int ok = v && v->kind != KX_CSS_KEYWORD;
  kx_css_value_free(v);
  return ok;
}

int x_flex(sink *s, const char *value) {
  tokens tk(value, 4);
  if (tk.n < 1 || tk.n > 3)
    return 0;
  // These stand when the value gives no number: shrink stays 1 for "flex: 2", while grow is
  // overwritten in most forms.
  double grow = 0, shrink = 1;
  std::string basis;
  // Counts bare numbers, whose meaning depends on their place: grow, then shrink, then basis.
  // Tokens with a unit do not count, so "30% 2" still reads 2 as grow.
  int numbers = 0;
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    double number;
    kx_css_unit unit;
    if (ieq(t, "none")) {
      // "none" means 0 0 auto and ends the reading; tokens after it are not looked at.
      grow = 0, shrink = 0, basis = "auto";
      break;
    }
    if (ieq(t, "auto")) {
      basis = "auto";
      // "auto" alone is 1 1 auto, but in "2 auto" the number has already set grow, so it is kept.
      if (numbers == 0)
        grow = 1, shrink = 1;
    } else if (ieq(t, "initial")) {
      basis = "auto", grow = 0, shrink = 1;
    } else if ((parse_length(t, &number, &unit) && unit != KX_UNIT_NUMBER) || is_calc_length(t)) {
      // Reached by lengths with a unit and by calc-like functions. In "2 3 10px" the two numbers
      // came first, so grow and shrink stay 2 and 3.
      basis = t;
      // A basis alone lets the item grow: flex: 30% is 1 1 30%.
      if (numbers == 0)
        grow = 1;
    } else if (parse_length(t, &number, &unit)) {
      if (numbers == 0)
        grow = number;
      else if (numbers == 1)
        shrink = number;
      else if (numbers == 2)
        basis = format_g(number);
      numbers++;
    } else {
      return 0;
    }
  }
  // Numbers without a basis imply a basis of zero: "flex: 1" becomes 1 1 0, not 1 1 auto.
  if (numbers > 0 && basis.empty())
    basis.assign(1, '0');
  // The numbers are turned back into text so that each longhand's own grammar can still refuse
  // them.
  if (!put(s, KX_PROP_FLEX_GROW, format_g(grow).c_str()) || !put(s, KX_PROP_FLEX_SHRINK, format_g(shrink).c_str()))
    return 0;
  return basis.empty() || put(s, KX_PROP_FLEX_BASIS, basis.c_str());
}

int x_flex_flow(sink *s, const char *value) {
  static const char *const directions[] = {"row", "row-reverse", "column", "column-reverse", NULL};
  static const char *const wraps[] = {"wrap", "nowrap", "wrap-reverse", NULL};
  tokens tk(value, 3);
  if (tk.n < 1 || tk.n > 2)
    return 0;
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    // Each token finds its longhand by its word, so "wrap column" works as well as "column wrap".
    int id = in_list(t, directions) ? KX_PROP_FLEX_DIRECTION : in_list(t, wraps) ? KX_PROP_FLEX_WRAP : -1;
    if (id < 0 || !put(s, id, t))
      return 0;
  }
  return 1;
}

// Adds the text between two area strings to the row sizes. The range is a slice and not
// terminated, so both ends are trimmed by pointer; a blank stretch adds nothing, and the rest is
// joined by single spaces.
void append_row_size(GString *sizes, const char *start, const char *end) {
  while (end > start && css_is_ws(end[-1]))
    end--;
  while (start < end && css_is_ws(*start))
    start++;
  if (end <= start)
    return;
  if (sizes->len)
    g_string_append_c(sizes, ' ');
  g_string_append_len(sizes, start, end - start);
}

// Splits the value at "/" into rows and columns, then sorts the rows part into quoted area strings
// and the sizes between them. For '"a b" 40px "c d" 1fr / 100px 1fr' the areas are '"a b" "c d"',
// the rows "40px 1fr" and the columns "100px 1fr". "grid" uses the same expander.
int x_grid_template(sink *s, const char *value) {
  const char *end = value + strlen(value);
  char found = 0;
  const char *slash = css_scan_until(value, end, "/", &found);
  char *rows = css_trim_dup_range(value, slash);
  char *cols = found ? css_trim_dup_range(slash + 1, end) : g_strdup("");
  GString *areas = g_string_new(NULL);
  GString *sizes = g_string_new(NULL);
  const char *p = rows;
  const char *rows_end = rows + strlen(rows);
  while (p < rows_end) {
    const char *q = p;
    // Everything up to the next quote is row sizes, possibly blank.
    while (q < rows_end && *q != '"' && *q != '\'')
      q++;
    append_row_size(sizes, p, q);
    if (q >= rows_end)
      break;
    // Moves q past the string; p then continues from there.
    char *row = read_css_string(&q, rows_end);
    if (areas->len)
      g_string_append_c(areas, ' ');
    // Rows are written back in double quotes whichever kind the author used.
    g_string_append_printf(areas, "\"%s\"", row);
    g_free(row);
    p = q;
  }
  // From here failures are carried in ok instead of returning, so that the four buffers below are
  // freed on every path.
  int ok = 1;
  if (areas->len)
    ok = put(s, KX_PROP_GRID_TEMPLATE_AREAS, areas->str);
  if (ok && sizes->len)
    ok = put(s, KX_PROP_GRID_TEMPLATE_ROWS, sizes->str);
  if (ok && *cols)
    ok = put(s, KX_PROP_GRID_TEMPLATE_COLUMNS, cols);
  // With neither areas, rows nor columns there is nothing to set, as in "grid-template: /".
  if (ok && !areas->len && !sizes->len && !*cols)
    ok = 0;
  g_string_free(areas, TRUE);
  g_string_free(sizes, TRUE);
  g_free(rows);
  g_free(cols);
  return ok;
}

int x_columns(sink *s, const char *value) {
  tokens tk(value, 3);
  if (tk.n < 1 || tk.n > 2)
    return 0;
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    double number;
    kx_css_unit unit;
    // Sets nothing; the longhand it stands for gets its initial value afterwards. "columns: auto"
    // is thus valid without a declaration of its own.
    if (ieq(t, "auto"))
      continue;
    if (!parse_length(t, &number, &unit))
      return 0;
    // The unit decides: in "3 200px", in either order, the bare 3 is the count and 200px the
    // width.
    if (!put(s, unit == KX_UNIT_NUMBER ? KX_PROP_COLUMN_COUNT : KX_PROP_COLUMN_WIDTH, t))
      return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Text, lists and containers
// ---------------------------------------------------------------------------

int x_text_decoration(sink *s, const char *value) {
  static const char *const lines[] = {"underline", "overline", "line-through", "none", "blink", NULL};
  static const char *const styles[] = {"solid", "double", "dotted", "dashed", "wavy", NULL};
  tokens tk(value, 8);
  if (tk.n < 1 || tk.n > 6)
    return 0;
  // Several lines may be combined, so they are gathered and stored as one value: "underline
  // overline red" yields the text "underline overline" and a colour.
  GString *line = g_string_new(NULL);
  int ok = 1;
  // Stops through ok instead of returning, so that the string is still freed below.
  for (int i = 0; i < tk.n && ok; i++) {
    const char *t = tk.t[i];
    if (in_list(t, lines)) {
      if (line->len)
        g_string_append_c(line, ' ');
      char *lower = ascii_lower(t, (gssize)strlen(t));
      g_string_append(line, lower);
      g_free(lower);
    } else if (in_list(t, styles)) {
      ok = put(s, KX_PROP_TEXT_DECORATION_STYLE, t);
    } else if (is_color_word(t)) {
      ok = put(s, KX_PROP_TEXT_DECORATION_COLOR, t);
    } else if (!(ieq(t, "auto") || ieq(t, "from-font") || is_length(t))) {
      ok = 0;  // a thickness is valid but not kept; anything else is not
    }
  }
  // Without a line word, as in "text-decoration: red", nothing is put here and the line falls back
  // to its initial value.
  if (ok && line->len)
    ok = put(s, KX_PROP_TEXT_DECORATION, line->str);
  g_string_free(line, TRUE);
  return ok;
}

int x_list_style(sink *s, const char *value) {
  tokens tk(value, 4);
  if (tk.n < 1 || tk.n > 3)
    return 0;
  for (int i = 0; i < tk.n; i++) {
    const char *t = tk.t[i];
    if (ieq(t, "inside") || ieq(t, "outside")) {
      if (!put(s, KX_PROP_LIST_STYLE_POSITION, t))
        return 0;
    } else if (is_image_token(t)) {
      continue;  // marker images are not kept
    } else if (!put(s, KX_PROP_LIST_STYLE_TYPE, t)) {
      return 0;
    }
  }
  return 1;
}

// Wrapping is stored in the white-space longhand: "nowrap" maps to nowrap, and the four wrapping
// styles all map to normal. Other words leave ws NULL and are refused.
int x_text_wrap(sink *s, const char *value) {
  char *t = css_trim_dup_range(value, value + strlen(value));
  const char *ws = NULL;
  if (ieq(t, "nowrap"))
    ws = "nowrap";
  else if (ieq(t, "wrap") || ieq(t, "balance") || ieq(t, "pretty") || ieq(t, "stable"))
    ws = "normal";
  // ws points to a literal and not into t, so t can be freed before the put.
  g_free(t);
  return ws ? put(s, KX_PROP_WHITE_SPACE, ws) : 0;
}

int x_container(sink *s, const char *value) {
  const char *end = value + strlen(value);
  const char *slash = strchr(value, '/');
  char *name = css_trim_dup_range(value, slash ? slash : end);
  char *type = slash ? css_trim_dup_range(slash + 1, end) : g_strdup("");
  // The name is required and the type is not: "card" sets only the name, "card / inline-size" sets
  // both, and "/ inline-size" is refused.
  int ok = *name && put(s, KX_PROP_CONTAINER_NAME, name);
  if (ok && *type)
    ok = put(s, KX_PROP_CONTAINER_TYPE, type);
  g_free(name);
  g_free(type);
  return ok;
}

// ---------------------------------------------------------------------------
// The shorthand table
// ---------------------------------------------------------------------------

typedef int (*expander)(sink *s, const char *value);

// One table row. fn gets a trimmed, non-empty value that is not a CSS-wide keyword, and returns
// nonzero when it accepts it. On refusal it may leave appended entries behind, since
// expand_shorthand removes them.
struct shorthand {
  const char *name;
  expander fn;
  // "border" fills this exactly, with twelve ids and the end mark; a longer row needs a larger
  // array.
  int longhands[13];  // the longhands it covers, ended by -1
};

// Negative because the loops over a row run while the id is at least 0, which keeps 0 usable as a
// property id.
#define END_IDS -1
// The numbers are property ids: they index kPropInitial and are compared with the prop of each
// declaration, so they must agree with the KX_PROP_ constants the expanders use. A longhand
// missing from a row is neither reset when left out nor set by a CSS-wide keyword.
const shorthand kShorthands[] = {
    {"border-top", x_border_top, {16, 20, 24, END_IDS}},
    {"border-right", x_border_right, {17, 21, 25, END_IDS}},
    {"border-bottom", x_border_bottom, {18, 22, 26, END_IDS}},
    {"border-left", x_border_left, {19, 23, 27, END_IDS}},
    {"border-inline-start", x_border_left, {19, 23, 27, END_IDS}},
    {"border-inline-end", x_border_right, {17, 21, 25, END_IDS}},
    {"border-block-start", x_border_top, {16, 20, 24, END_IDS}},
    {"border-block-end", x_border_bottom, {18, 22, 26, END_IDS}},
    {"border", x_border, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, END_IDS}},
    {"border-block", x_border_block, {16, 18, 20, 22, 24, 26, END_IDS}},
    {"border-inline", x_border_inline, {19, 17, 23, 21, 27, 25, END_IDS}},
    {"border-block-width", x_border_block_width, {16, 18, END_IDS}},
    {"border-inline-width", x_border_inline_width, {19, 17, END_IDS}},
    {"border-block-style", x_border_block_style, {24, 26, END_IDS}},
    {"border-inline-style", x_border_inline_style, {27, 25, END_IDS}},
    {"border-block-color", x_border_block_color, {20, 22, END_IDS}},
    {"border-inline-color", x_border_inline_color, {23, 21, END_IDS}},
    {"background", x_background, {80, 2, 81, 84, 82, 83, END_IDS}},
    {"background-position", x_background_position, {82, 83, END_IDS}},
    {"object-position", x_object_position, {126, 127, END_IDS}},
    {"grid-template", x_grid_template, {92, 91, 90, END_IDS}},
    {"grid", x_grid_template, {92, 91, 90, END_IDS}},
    {"gap", x_gap, {67, 68, END_IDS}},
    {"grid-gap", x_gap, {67, 68, END_IDS}},
    {"place-items", x_place_items, {64, 140, END_IDS}},
    {"place-self", x_place_self, {65, 141, END_IDS}},
    {"place-content", x_place_content, {142, 63, END_IDS}},
    {"columns", x_columns, {113, 114, END_IDS}},
    {"outline", x_outline, {76, 77, 78, END_IDS}},
    {"column-rule", x_column_rule, {115, 116, 117, END_IDS}},
    {"text-decoration", x_text_decoration, {35, 111, 110, END_IDS}},
    {"font", x_font, {5, 55, 4, 3, 34, 6, END_IDS}},
    {"flex", x_flex, {69, 70, 71, END_IDS}},
    {"flex-flow", x_flex_flow, {61, 62, END_IDS}},
    {"list-style", x_list_style, {51, 112, END_IDS}},
    {"border-radius", x_border_radius, {57, 58, 59, 60, 56, END_IDS}},
    {"margin-block", x_margin_block, {8, 10, END_IDS}},
    {"margin-inline", x_margin_inline, {11, 9, END_IDS}},
    {"padding-block", x_padding_block, {12, 14, END_IDS}},
    {"padding-inline", x_padding_inline, {15, 13, END_IDS}},
    {"inset-block", x_inset_block, {37, 39, END_IDS}},
    {"inset-inline", x_inset_inline, {40, 38, END_IDS}},
    {"inset", x_inset, {37, 38, 39, 40, END_IDS}},
    {"text-wrap", x_text_wrap, {47, END_IDS}},
    {"text-wrap-mode", x_text_wrap, {47, END_IDS}},
    {"margin", x_margin, {8, 9, 10, 11, END_IDS}},
    {"padding", x_padding, {12, 13, 14, 15, END_IDS}},
    {"border-width", x_border_width, {16, 17, 18, 19, END_IDS}},
    {"border-color", x_border_color, {20, 21, 22, 23, END_IDS}},
    {"border-style", x_border_style, {24, 25, 26, 27, END_IDS}},
    {"container", x_container, {137, 136, END_IDS}},
};
#undef END_IDS

// The map is built on the first lookup and then shared. Its keys view the name literals of
// kShorthands, which live as long as the program, so nothing is copied. The lookup is
// case-sensitive, so names have to arrive in lower case.
const shorthand *find_shorthand(const char *name) {
  static const std::unordered_map<std::string_view, const shorthand *> table = [] {
    std::unordered_map<std::string_view, const shorthand *> t;
    // Binding by reference matters, as the map stores the address of the table row itself.
    for (const shorthand &sh : kShorthands)
      t.emplace(sh.name, &sh);
    return t;
  }();
  auto it = table.find(name);
  return it == table.end() ? NULL : it->second;
}


}  // namespace

// Assigns one to four tokens to the sides and returns how many were refused. Accepted sides are
// appended even when others fail, so a caller wanting all or nothing must undo them, as
// expand_shorthand does.
int emit_quad(const kx_style_env *env, GArray *decls, int top, int right, int bottom, int left,
              char **tokens, int count, int important) {
  if (count < 1)
    return 0;
  if (count > 4)
    count = 4;
  // Missing sides copy the opposite one, or the top: "1px 2px 3px" gives top 1px, right 2px,
  // bottom 3px and left 2px.
  const char *t = tokens[0];
  const char *r = count >= 2 ? tokens[1] : t;
  const char *b = count >= 3 ? tokens[2] : t;
  const char *l = count >= 4 ? tokens[3] : r;
  const int ids[4] = {top, right, bottom, left};
  const char *texts[4] = {t, r, b, l};
  int refused = 0;
  for (int i = 0; i < 4; i++) {
    kx_css_value *v = parse_value_for(env, ids[i], texts[i]);
    if (v)
      decl_append(decls, ids[i], v, important);
    else
      refused++;
  }
  return refused;
}

// Reads "size" or "size/line-height" from one token. The result speaks for the size alone: for
// "12px/abc" it is 1 with *has_line_height at 0, and x_font has to notice the unread rest.
int parse_font_size_token(const char *token, double *size, kx_css_unit *unit, double *line_height,
                          kx_css_unit *line_height_unit, int *has_line_height) {
  if (has_line_height)
    *has_line_height = 0;
  if (!token || !*token)
    return 0;
  const char *slash = strchr(token, '/');
  // A copy, since the token must stay intact and the part before the slash needs its own
  // terminator.
  char *before = slash ? g_strndup(token, slash - token) : g_strdup(token);
  g_strstrip(before);
  // A negative result means the text is not a size keyword.
  double px = font_size_keyword_px(before);
  int ok = 1;
  if (px >= 0) {
    *size = px;
    *unit = KX_UNIT_PX;
  } else {
    // *unit is looked at only after a successful parse. Bare numbers are refused, which lets
    // x_font tell a weight from a size.
    ok = parse_length(before, size, unit) && *unit != KX_UNIT_NUMBER;
  }
  g_free(before);
  // The line height is optional for callers: it is read only if all three of its out pointers are
  // given.
  if (ok && slash && slash[1] && line_height && line_height_unit && has_line_height)
    *has_line_height = parse_length(slash + 1, line_height, line_height_unit);
  return ok;
}

// Returns 1 when name is a shorthand, even if its value is invalid and nothing was added; 0 means
// the name is not in the table. The result therefore does not tell whether the value was accepted.
int expand_shorthand(const kx_style_env *env, const char *name, const char *value, int important,
                     GArray *decls) {
  const shorthand *sh = find_shorthand(name);
  if (!sh)
    return 0;
  char *trimmed = css_trim_dup_range(value, value + strlen(value));
  // Tested before the expander runs, because such a keyword applies to the whole shorthand and is
  // not a token to be sorted.
  kx_css_value *wide = parse_css_wide_keyword(trimmed);
  if (wide) {
    // Every longhand takes the keyword; they share one value record.
    int n = 0;
    // The first declaration takes the reference parse_css_wide_keyword returned, and each later
    // one adds its own, so the count matches the number of declarations.
    for (const int *id = sh->longhands; *id >= 0; id++, n++)
      decl_append(decls, *id, n ? kx_css_value_ref(wide) : wide, important);
    g_free(trimmed);
    return 1;
  }
  // The expander appends to decls itself; a value it refuses takes back
  // what it appended.
  guint first = decls->len;
  sink s = {env, decls, important};
  // An empty value is refused without calling the expander.
  int ok = *trimmed && sh->fn(&s, trimmed);
  g_free(trimmed);
  if (ok) {
    // Longhands the value left out return to their initial values.
    for (const int *id = sh->longhands; *id >= 0 && ok; id++) {
      // Only entries from first onwards are searched. An earlier declaration of the same longhand
      // does not count, since this shorthand has to override it.
      int seen = 0;
      for (guint i = first; i < decls->len && !seen; i++)
        seen = g_array_index(decls, kx_css_decl, i).prop == *id;
      // A longhand without an entry in kPropInitial is left out of the list.
      const char *initial = seen ? NULL : kPropInitial[*id];
      if (initial)
        decl_append(decls, *id, parse_value_for(env, *id, initial), important);
    }
  } else {
    // Entries before first belong to earlier declarations and must stay untouched.
    for (guint i = first; i < decls->len; i++) {
      kx_css_decl *decl = &g_array_index(decls, kx_css_decl, i);
      kx_css_value_free(decl->value);
      // Cleared so that the dropped entry keeps no pointer to a freed value while the array is cut
      // back.
      decl->value = NULL;
    }
    // Shrinks the array to its length before the call, so an invalid shorthand leaves no trace.
    g_array_set_size(decls, first);
  }
  return 1;
}
