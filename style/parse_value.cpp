// parse_value_for: the grammar of each longhand, chosen by property id, and
// the small lexical helpers the value parsers share.
#include "style/props.h"

#include <string.h>

namespace {

// The grammar families of the longhands.
enum grammar : uint8_t {
  // Must stay 0: grammar_of fills its array with zeros before it applies the rows, so a property
  // without a row reads back as this value.
  G_KEYWORD = 0,
  G_COLOR,
  G_FONT_SIZE,
  G_NUMERIC,
  G_NUMERIC_NORMAL,  // numeric, and the keyword normal
  G_WIDTH,
  G_SIZE,
  G_MAX_SIZE,        // size, and the keyword none
  G_SHADOWS,
  G_IMAGE,
  G_POS_X,
  G_POS_Y,
  G_BG_SIZE,
  G_CONTENT,
  G_TRACKS,
  G_AREAS,
  G_TRANSFORM,
  G_ORIGIN,
  G_TRANSITION,
  G_ANIMATION,
  G_RATIO,
  G_TEXT,
  G_SPACING,
  G_TAB_SIZE,
};

// Ties one property id to its family. The id is used unchecked as an array index in grammar_of, so
// it must lie in 0 to KX_PROP_COUNT - 1.
struct grammar_row {
  int prop;
  grammar g;
};

// Every property not listed here has the keyword grammar.
const grammar_row kGrammarRows[] = {
    {KX_PROP_COLOR, G_COLOR},
    {KX_PROP_BACKGROUND_COLOR, G_COLOR},
    {KX_PROP_BORDER_TOP_COLOR, G_COLOR},
    {KX_PROP_BORDER_RIGHT_COLOR, G_COLOR},
    {KX_PROP_BORDER_BOTTOM_COLOR, G_COLOR},
    {KX_PROP_BORDER_LEFT_COLOR, G_COLOR},
    {KX_PROP_OUTLINE_COLOR, G_COLOR},
    {KX_PROP_TEXT_DECORATION_COLOR, G_COLOR},
    {KX_PROP_COLUMN_RULE_COLOR, G_COLOR},
    {KX_PROP_ACCENT_COLOR, G_COLOR},
    {KX_PROP_CARET_COLOR, G_COLOR},
    {KX_PROP_FONT_SIZE, G_FONT_SIZE},
    {KX_PROP_MARGIN_TOP, G_NUMERIC},
    {KX_PROP_MARGIN_RIGHT, G_NUMERIC},
    {KX_PROP_MARGIN_BOTTOM, G_NUMERIC},
    {KX_PROP_MARGIN_LEFT, G_NUMERIC},
    {KX_PROP_PADDING_TOP, G_NUMERIC},
    {KX_PROP_PADDING_RIGHT, G_NUMERIC},
    {KX_PROP_PADDING_BOTTOM, G_NUMERIC},
    {KX_PROP_PADDING_LEFT, G_NUMERIC},
    {KX_PROP_LINE_HEIGHT, G_NUMERIC_NORMAL},
    {KX_PROP_TOP, G_NUMERIC},
    {KX_PROP_RIGHT, G_NUMERIC},
    {KX_PROP_BOTTOM, G_NUMERIC},
    {KX_PROP_LEFT, G_NUMERIC},
    {KX_PROP_Z_INDEX, G_NUMERIC},
    {KX_PROP_OPACITY, G_NUMERIC},
    {KX_PROP_LETTER_SPACING, G_NUMERIC_NORMAL},
    {KX_PROP_WORD_SPACING, G_NUMERIC_NORMAL},
    {KX_PROP_TEXT_INDENT, G_NUMERIC},
    {KX_PROP_BORDER_RADIUS, G_NUMERIC},
    {KX_PROP_BORDER_TOP_LEFT_RADIUS, G_NUMERIC},
    {KX_PROP_BORDER_TOP_RIGHT_RADIUS, G_NUMERIC},
    {KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS, G_NUMERIC},
    {KX_PROP_BORDER_BOTTOM_LEFT_RADIUS, G_NUMERIC},
    {KX_PROP_GAP, G_NUMERIC_NORMAL},
    {KX_PROP_ROW_GAP, G_NUMERIC_NORMAL},
    {KX_PROP_COLUMN_GAP, G_NUMERIC_NORMAL},
    {KX_PROP_FLEX_GROW, G_NUMERIC},
    {KX_PROP_FLEX_SHRINK, G_NUMERIC},
    {KX_PROP_FLEX_BASIS, G_NUMERIC},
    {KX_PROP_ORDER, G_NUMERIC},
    {KX_PROP_OUTLINE_OFFSET, G_NUMERIC},
    {KX_PROP_COLUMN_COUNT, G_NUMERIC},
    {KX_PROP_COLUMN_WIDTH, G_NUMERIC},
    {KX_PROP_WEBKIT_LINE_CLAMP, G_NUMERIC},
    {KX_PROP_BORDER_TOP_WIDTH, G_WIDTH},
    {KX_PROP_BORDER_RIGHT_WIDTH, G_WIDTH},
    {KX_PROP_BORDER_BOTTOM_WIDTH, G_WIDTH},
    {KX_PROP_BORDER_LEFT_WIDTH, G_WIDTH},
    {KX_PROP_OUTLINE_WIDTH, G_WIDTH},
    {KX_PROP_COLUMN_RULE_WIDTH, G_WIDTH},
    {KX_PROP_WIDTH, G_SIZE},
    {KX_PROP_HEIGHT, G_SIZE},
    {KX_PROP_MAX_WIDTH, G_MAX_SIZE},
    {KX_PROP_MAX_HEIGHT, G_MAX_SIZE},
    {KX_PROP_MIN_WIDTH, G_SIZE},
    {KX_PROP_MIN_HEIGHT, G_SIZE},
    {KX_PROP_BOX_SHADOW, G_SHADOWS},
    {KX_PROP_TEXT_SHADOW, G_SHADOWS},
    {KX_PROP_BACKGROUND_IMAGE, G_IMAGE},
    {KX_PROP_MASK_IMAGE, G_IMAGE},
    {KX_PROP_BACKGROUND_POSITION_X, G_POS_X},
    {KX_PROP_OBJECT_POSITION_X, G_POS_X},
    {KX_PROP_BACKGROUND_POSITION_Y, G_POS_Y},
    {KX_PROP_OBJECT_POSITION_Y, G_POS_Y},
    {KX_PROP_BACKGROUND_SIZE, G_BG_SIZE},
    {KX_PROP_CONTENT, G_CONTENT},
    {KX_PROP_GRID_TEMPLATE_COLUMNS, G_TRACKS},
    {KX_PROP_GRID_TEMPLATE_ROWS, G_TRACKS},
    {KX_PROP_GRID_AUTO_ROWS, G_TRACKS},
    {KX_PROP_GRID_AUTO_COLUMNS, G_TRACKS},
    {KX_PROP_GRID_TEMPLATE_AREAS, G_AREAS},
    {KX_PROP_TRANSFORM, G_TRANSFORM},
    {KX_PROP_TRANSFORM_ORIGIN, G_ORIGIN},
    {KX_PROP_TRANSITION, G_TRANSITION},
    {KX_PROP_ANIMATION, G_ANIMATION},
    {KX_PROP_ASPECT_RATIO, G_RATIO},
    {KX_PROP_COUNTER_RESET, G_TEXT},
    {KX_PROP_COUNTER_INCREMENT, G_TEXT},
    {KX_PROP_CONTAINER_NAME, G_TEXT},
    {KX_PROP_BORDER_SPACING, G_SPACING},
    {KX_PROP_TAB_SIZE, G_TAB_SIZE},
};

// Answers from an array indexed by property id, so the cost does not grow with the rows. The id is
// not checked here; parse_value_for has already refused any that is out of range.
grammar grammar_of(int id) {
  struct table {
    grammar g[KX_PROP_COUNT] = {};
  };
  // Built on the first call and constant afterwards.
  static const table t = [] {
    table built;
    // If a property were listed twice, the later row would win.
    for (const grammar_row &row : kGrammarRows)
      built.g[row.prop] = row.g;
    return built;
  }();
  return t.g[id];
}

kx_css_value *keyword(const char *text) { return kx_css_value_new_text(KX_CSS_KEYWORD, text, -1); }

// Returns owned: a lower-cased keyword value.
kx_css_value *lower_keyword(const char *text) {
  // The lowered copy is handed over to the value, so it is not freed here.
  return kx_css_value_take_keyword(ascii_lower(text, (gssize)strlen(text)));
}

// The end of the function whose name starts the text, just after its
// matching ")", or NULL when the text does not start with "name(" or the
// parenthesis never closes. `end` is the end of the whole text.
const char *function_end(const char *text, const char *end) {
  // The name loop needs no bound of its own, because the final NUL is not a name character and
  // stops it.
  const char *p = text;
  while (g_ascii_isalnum(*p) || *p == '-' || *p == '_')
    p++;
  // An empty name is refused too, so a bare "(1px)" is not a function.
  if (p == text || *p != '(')
    return NULL;
  char found = 0;
  // The scan starts inside the opening parenthesis, so nested pairs are skipped: for "calc(1px +
  // (2px))" the result points after the last ")".
  const char *close = css_scan_until(p + 1, end, ")", &found);
  return found ? close + 1 : NULL;
}

// Compares only the start of the text, with the "(" included, so that "min-content" and "minmax("
// are not taken for min(). It does not check that the call closes; parse_numeric does that through
// function_end.
int starts_with_calc_function(const char *text) {
  static const char *const names[] = {"calc(", "min(", "max(", "clamp(", "round(", "mod(", "rem(", "abs("};
  for (const char *name : names)
    if (g_ascii_strncasecmp(text, name, strlen(name)) == 0)
      return 1;
  return 0;
}

// A length, a number or a calc-family function that makes up the whole text.
kx_css_value *parse_numeric(const kx_style_env *env, const char *text) {
  if (starts_with_calc_function(text)) {
    // Text after the function would be silently dropped by the calc reader;
    // such a value is not a length.
    const char *fend = function_end(text, text + strlen(text));
    // A NULL end means the call never closes; a character at the end means more text follows.
    // "calc(1px + 2px) 3px" stops at the blank before 3px and is refused. Trailing blanks would
    // fail as well, which is why the text must arrive trimmed.
    if (!fend || *fend)
      return NULL;
    return parse_calc_inner(env, text);
  }
  double number;
  kx_css_unit unit;
  if (!parse_length(text, &number, &unit))
    return NULL;
  return kx_css_value_new_length(number, unit);
}

// Tries a concrete colour first. The two words are looked at only when parse_color refuses the
// text, and they stay keywords instead of becoming four channel bytes.
kx_css_value *parse_color_value(const char *text) {
  uint8_t r, g, b, a;
  if (parse_color(text, &r, &g, &b, &a))
    return kx_css_value_new_color(r, g, b, a);
  if (g_ascii_strcasecmp(text, "currentcolor") == 0 || g_ascii_strcasecmp(text, "transparent") == 0)
    return lower_keyword(text);
  return NULL;
}

// The three width words become plain pixel lengths, so "medium" gives the same value as "3px" and
// later code needs no case for the words.
kx_css_value *parse_width_value(const kx_style_env *env, const char *text) {
  static const struct {
    const char *word;
    double px;
  } words[] = {{"thin", 1}, {"medium", 3}, {"thick", 5}};
  for (const auto &w : words)
    if (g_ascii_strcasecmp(text, w.word) == 0)
      return kx_css_value_new_length(w.px, KX_UNIT_PX);
  if (g_ascii_strcasecmp(text, "auto") == 0)
    return keyword("auto");
  return parse_numeric(env, text);
}

// Shared by the width and height longhands; allow_none is 1 only for max-width and max-height. A
// match returns the table's own spelling, so "MIN-CONTENT" is stored as "min-content" and can be
// compared exactly later.
kx_css_value *parse_size_value(const kx_style_env *env, const char *text, int allow_none) {
  static const char *const words[] = {"auto", "min-content", "max-content", "fit-content"};
  for (const char *w : words)
    if (g_ascii_strcasecmp(text, w) == 0)
      return keyword(w);
  // Filling the containing block, under its standard name and the two
  // prefixed spellings pages still use.
  static const char *const fill[] = {"stretch", "-webkit-fill-available", "-moz-available"};
  // All three spellings are stored as "stretch", so users of the value have one word to test for.
  for (const char *w : fill)
    if (g_ascii_strcasecmp(text, w) == 0)
      return keyword("stretch");
  if (allow_none && g_ascii_strcasecmp(text, "none") == 0)
    return keyword("none");
  return parse_numeric(env, text);
}

// Turns a side word into a percentage by its place in the list: left or top is 0 * 50 = 0%, center
// 50%, right or bottom 100%. The order of both word lists therefore matters. The words of the
// other axis do not match, so "top" is not found for x.
kx_css_value *parse_position_axis(const char *text, int is_y) {
  static const char *const x_words[] = {"left", "center", "right"};
  static const char *const y_words[] = {"top", "center", "bottom"};
  const char *const *words = is_y ? y_words : x_words;
  for (int i = 0; i < 3; i++)
    if (g_ascii_strcasecmp(text, words[i]) == 0)
      return kx_css_value_new_length(i * 50.0, KX_UNIT_PCT);
  double number;
  kx_css_unit unit;
  if (!parse_length(text, &number, &unit))
    return NULL;
  return kx_css_value_new_length(number, unit);
}

// Reads one half of a two-part size. Returns 1 when the token is auto or a length. For auto the
// number and unit are still set, to 0 px, but is_auto is what counts, and is_negative looks at it
// first.
int size_axis(const char *token, double *number, kx_css_unit *unit, int32_t *is_auto) {
  if (g_ascii_strcasecmp(token, "auto") == 0) {
    *number = 0;
    *unit = KX_UNIT_PX;
    *is_auto = 1;
    return 1;
  }
  *is_auto = 0;
  return parse_length(token, number, unit);
}

// The count must be the one split_ws_limit returned, since slots past it were never written. The
// array itself belongs to the caller.
void free_tokens(char **tokens, int count) {
  for (int i = 0; i < count; i++)
    g_free(tokens[i]);
}

// A single word gives a keyword; everything else gives a pair. "50%" becomes 50% with an automatic
// second size, and "auto 20px" becomes an automatic first size with 20px.
kx_css_value *parse_bg_size(const char *text) {
  static const char *const words[] = {"cover", "contain", "auto"};
  for (const char *w : words)
    if (g_ascii_strcasecmp(text, w) == 0)
      return keyword(w);
  char *tokens[2];
  int n = split_ws_limit(text, tokens, 2);
  kx_css_value *v = NULL;
  if (n > 0) {
    kx_css_pair pair = {};
    // Set before any token is read, so that a lone size leaves the second one automatic. A second
    // token overwrites the flag through size_axis.
    pair.second_auto = 1;
    int ok = size_axis(tokens[0], &pair.first, &pair.first_unit, &pair.first_auto);
    if (ok && n == 2)
      ok = size_axis(tokens[1], &pair.second, &pair.second_unit, &pair.second_auto);
    // The value is created only once both halves are known to be good, so a refused text has no
    // half-filled value to free.
    if (ok) {
      v = kx_css_value_new(KX_CSS_PAIR);
      v->pair = pair;
    }
  }
  free_tokens(tokens, n);
  return v;
}

// Takes one or two lengths, none negative. "4px" gives 4px for both directions, "2px 6px" gives
// 2px and 6px. The sign is tested here because border-spacing is not in the list of
// rejects_negative.
kx_css_value *parse_spacing(const char *text) {
  // Room for a third token lets a text with too many be noticed: three tokens give n == 3, which
  // the test below refuses.
  char *tokens[3];
  int n = split_ws_limit(text, tokens, 3);
  kx_css_value *v = NULL;
  double a, b;
  kx_css_unit ua, ub;
  if ((n == 1 || n == 2) && parse_length(tokens[0], &a, &ua) && a >= 0) {
    // The second length starts as a copy of the first; with a single token the test below stops at
    // n == 1 and the copy stands.
    b = a;
    ub = ua;
    if (n == 1 || (parse_length(tokens[1], &b, &ub) && b >= 0)) {
      v = kx_css_value_new(KX_CSS_PAIR);
      v->pair.first = a;
      v->pair.first_unit = ua;
      v->pair.second = b;
      v->pair.second_unit = ub;
    }
  }
  free_tokens(tokens, n);
  return v;
}

// Stores the quotient as a unitless number: "16/9" gives about 1.78, and "2" gives 2 / 1 = 2,
// since the height starts at 1.
kx_css_value *parse_ratio(const char *text) {
  if (g_ascii_strcasecmp(text, "auto") == 0)
    return keyword("auto");
  const char *end = text + strlen(text);
  const char *p = text;
  double w, h = 1;
  if (!css_read_number(&p, end, &w) || w <= 0)
    return NULL;
  const char *slash = strchr(p, '/');
  if (slash) {
    p = slash + 1;
    // Steps over blanks after the slash, so "16 / 9" reads like "16/9".
    while (css_is_ws(*p))
      p++;
    // A zero height is refused here, so the division below cannot be by zero.
    if (!css_read_number(&p, end, &h) || h <= 0)
      return NULL;
  }
  return kx_css_value_new_length(w / h, KX_UNIT_NUMBER);
}

// Accepts a number or a length. The negative test is made here because tab-size is not in the list
// of rejects_negative.
kx_css_value *parse_tab_size(const char *text) {
  double number;
  kx_css_unit unit;
  if (!parse_length(text, &number, &unit) || number < 0)
    return NULL;
  return kx_css_value_new_length(number, unit);
}

// The URL of url(...) at the start of the text, owned, or NULL.
char *read_url_function(const char *text) {
  while (css_is_ws(*text))
    text++;
  // The "(" is part of the comparison, so a blank between the name and the parenthesis is not
  // accepted.
  if (g_ascii_strncasecmp(text, "url(", 4) != 0)
    return NULL;
  const char *p = text + 4;
  while (css_is_ws(*p))
    p++;
  const char *start, *stop;
  if (*p == '"' || *p == '\'') {
    start = p + 1;
    // Looks for the same quote that opened the string, so the other kind may occur inside:
    // url("a'b.png") gives a'b.png. A quote that never closes gives NULL. The characters are
    // copied as written, with no escapes decoded.
    stop = strchr(start, *p);
    if (!stop)
      return NULL;
  } else {
    start = p;
    stop = p;
    // An unquoted address ends at the first blank or ")", or at the end of the text.
    while (*stop && !css_is_ws(*stop) && *stop != ')')
      stop++;
  }
  // An empty address, as in url(), counts as no URL.
  if (stop == start)
    return NULL;
  return g_strndup(start, stop - start);
}

// One image layer: a gradient, image-set(), url() or none.
kx_css_value *parse_image_layer(const char *text) {
  kx_css_value *v = parse_any_gradient(text);
  if (v)
    return v;
  // Each reader is tried only after the one before it found nothing. The string either of these
  // two returns is owned here until it is handed on.
  char *url = pick_image_set_url(text);
  if (!url)
    url = read_url_function(text);
  if (url) {
    v = kx_css_value_new(KX_CSS_URL);
    // The value takes over the string, so it is not freed here.
    v->text = url;
    return v;
  }
  // Only none stands for no image; any other word is not an image.
  return g_ascii_strcasecmp(text, "none") == 0 ? keyword("none") : NULL;
}

// A comma-separated list of image layers. Only the first layer is kept (it
// is the one painted on top); the others must still be images.
kx_css_value *parse_image(const char *text) {
  const char *end = text + strlen(text);
  kx_css_value *first = NULL;
  const char *p = text;
  for (;;) {
    char found = 0;
    // Only commas outside parentheses separate layers: "linear-gradient(red, blue), url(a.png)" is
    // two layers, not three.
    const char *stop = css_scan_until(p, end, ",", &found);
    char *layer = css_trim_dup_range(p, stop);
    kx_css_value *v = parse_image_layer(layer);
    g_free(layer);
    // One bad layer refuses the whole list, even after good ones, so the layer kept so far is
    // released.
    if (!v) {
      kx_css_value_free(first);
      return NULL;
    }
    if (first)
      kx_css_value_free(v);
    else
      first = v;
    // No comma was found, so this was the last layer. After a comma the loop goes round again, and
    // even an empty piece is put to parse_image_layer.
    if (!found)
      return first;
    p = stop + 1;
  }
}

// A text made only of function calls (name(...)) separated by whitespace.
int only_functions(const char *text) {
  // Moves from call to call with function_end, which always advances past at least "x()", so the
  // loop ends. "rotate3d(1,0,0,45deg) scale3d(1,1,1)" counts two; a loose word or an unclosed call
  // gives 0 at once.
  const char *p = text;
  const char *end = text + strlen(text);
  int count = 0;
  while (*p) {
    while (css_is_ws(*p))
      p++;
    if (!*p)
      break;
    const char *fend = function_end(p, end);
    if (!fend)
      return 0;
    p = fend;
    count++;
  }
  // Empty or blank text holds no call and is not a transform.
  return count > 0;
}

// Returning none instead of NULL matters: the declaration stays valid and can still override an
// earlier transform, where NULL would make it count as malformed.
kx_css_value *parse_transform_value(const char *text) {
  kx_css_value *v = parse_transform(text);
  if (v)
    return v;
  // Functions we do not apply (3D ones) leave the element untransformed;
  // text that is not a list of functions is not a transform at all.
  if (g_ascii_strcasecmp(text, "none") == 0 || only_functions(text))
    return keyword("none");
  return NULL;
}

// The text is lowered first because keyword_value_ok expects lower case. The copy is either freed
// on refusal or handed to the new value, never both.
kx_css_value *parse_keyword_value(int id, const char *text) {
  char *lower = ascii_lower(text, (gssize)strlen(text));
  if (!keyword_value_ok(id, lower)) {
    g_free(lower);
    return NULL;
  }
  // Runs after the check, so the prefixed spelling must itself be accepted by keyword_value_ok to
  // get here.
  if (id == KX_PROP_POSITION && strcmp(lower, "-webkit-sticky") == 0) {
    // The prefixed spelling is the same value.
    g_free(lower);
    lower = g_strdup("sticky");
  }
  return kx_css_value_take_keyword(lower);
}

// Picks the reader for a property. The text must already be trimmed, because the word tests below
// compare it whole. CSS-wide keywords come first, so they work for every property whatever its
// grammar.
kx_css_value *parse_trimmed(const kx_style_env *env, int id, const char *text) {
  kx_css_value *v = parse_css_wide_keyword(text);
  if (v)
    return v;
  switch (grammar_of(id)) {
  case G_COLOR:
    if (id == KX_PROP_ACCENT_COLOR && g_ascii_strcasecmp(text, "auto") == 0)
      return keyword("auto");
    return parse_color_value(text);
  case G_FONT_SIZE: {
    // The lookup gives -1 for text that is not one of its words, so any result from 0 up is a
    // match: "medium" becomes 16px here.
    double px = font_size_keyword_px(text);
    if (px >= 0)
      return kx_css_value_new_length(px, KX_UNIT_PX);
    if (g_ascii_strcasecmp(text, "auto") == 0)
      return keyword("auto");
    // This and smaller stay keywords, as they are relative to another font size and have no fixed
    // pixel value.
    if (g_ascii_strcasecmp(text, "larger") == 0)
      return keyword("larger");
    if (g_ascii_strcasecmp(text, "smaller") == 0)
      return keyword("smaller");
    return parse_numeric(env, text);
  }
  case G_NUMERIC_NORMAL:
    if (g_ascii_strcasecmp(text, "normal") == 0)
      return keyword("normal");
    // Apart from the extra word, this family reads exactly as the numeric one does.
    [[fallthrough]];
  case G_NUMERIC:
    if (g_ascii_strcasecmp(text, "auto") == 0)
      return keyword("auto");
    if (id == KX_PROP_FLEX_BASIS && g_ascii_strcasecmp(text, "content") == 0)
      return keyword("content");
    return parse_numeric(env, text);
  case G_WIDTH:
    return parse_width_value(env, text);
  case G_SIZE:
    return parse_size_value(env, text, 0);
  case G_MAX_SIZE:
    return parse_size_value(env, text, 1);
  case G_SHADOWS:
    return parse_box_shadow(text);
  case G_IMAGE:
    return parse_image(text);
  case G_POS_X:
    return parse_position_axis(text, 0);
  case G_POS_Y:
    return parse_position_axis(text, 1);
  case G_BG_SIZE:
    return parse_bg_size(text);
  case G_CONTENT:
    return parse_content_value(text);
  case G_TRACKS: {
    kx_css_value *v = parse_tracks(text);
    // The word is tested only after parse_tracks has refused the text, so v is NULL here and
    // nothing is lost by assigning it.
    if (!v && g_ascii_strcasecmp(text, "none") == 0)
      v = keyword("none");
    return v;
  }
  case G_AREAS: {
    kx_css_value *v = parse_areas(text);
    if (!v && g_ascii_strcasecmp(text, "none") == 0)
      v = keyword("none");
    return v;
  }
  case G_TRANSFORM:
    return parse_transform_value(text);
  case G_ORIGIN:
    return parse_transform_origin(text);
  case G_TRANSITION:
    return parse_anim_value(text, 0);
  case G_ANIMATION:
    return parse_anim_value(text, 1);
  case G_RATIO:
    return parse_ratio(text);
  case G_TEXT:
    // The text keeps its case, since counter and container names are case-sensitive in CSS. Empty
    // text is refused.
    return *text ? keyword(text) : NULL;
  case G_SPACING:
    return parse_spacing(text);
  case G_TAB_SIZE:
    return parse_tab_size(text);
  case G_KEYWORD:
    // Leaves the switch for the keyword reader below, which serves each property without a row in
    // kGrammarRows.
    break;
  }
  return parse_keyword_value(id, text);
}

// Longhands whose grammar has no negative lengths, numbers or percentages:
// sizes, paddings, border and outline widths, font size, line height, radii,
// gaps, flex factors and basis, column width and count, background size.
// A calc() result is left to be clamped where it is used.
int rejects_negative(int id) {
  // Margins, offsets, letter spacing and text indent are absent because negative values are valid
  // there. border-spacing and tab-size are absent because their own parsers test the sign.
  static const int ids[] = {
      KX_PROP_WIDTH,          KX_PROP_HEIGHT,         KX_PROP_MIN_WIDTH,
      KX_PROP_MIN_HEIGHT,     KX_PROP_MAX_WIDTH,      KX_PROP_MAX_HEIGHT,
      KX_PROP_PADDING_TOP,    KX_PROP_PADDING_RIGHT,  KX_PROP_PADDING_BOTTOM,
      KX_PROP_PADDING_LEFT,   KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
      KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_OUTLINE_WIDTH,
      KX_PROP_COLUMN_RULE_WIDTH, KX_PROP_FONT_SIZE,   KX_PROP_LINE_HEIGHT,
      KX_PROP_BORDER_RADIUS,  KX_PROP_BORDER_TOP_LEFT_RADIUS, KX_PROP_BORDER_TOP_RIGHT_RADIUS,
      KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS, KX_PROP_BORDER_BOTTOM_LEFT_RADIUS, KX_PROP_GAP,
      KX_PROP_ROW_GAP,        KX_PROP_COLUMN_GAP,     KX_PROP_FLEX_GROW,
      KX_PROP_FLEX_SHRINK,    KX_PROP_FLEX_BASIS,     KX_PROP_COLUMN_WIDTH,
      KX_PROP_COLUMN_COUNT,   KX_PROP_BACKGROUND_SIZE,
  };
  for (int i : ids)
    if (i == id)
      return 1;
  return 0;
}

// Looks only at lengths and pairs; keywords and other kinds are never negative. Half of a pair
// marked auto is skipped, so "auto -10px" is negative because of its second part alone.
int is_negative(const kx_css_value *v) {
  if (v->kind == KX_CSS_LENGTH)
    return v->length.number < 0;
  if (v->kind == KX_CSS_PAIR)
    return (!v->pair.first_auto && v->pair.first < 0) ||
           (!v->pair.second_auto && v->pair.second < 0);
  return 0;
}

}  // namespace

// Trims, parses, then applies the sign rule. " -4px " for padding-top is trimmed to "-4px", parsed
// as -4 px, then freed and refused; for margin-top the same value is returned.
kx_css_value *parse_value_for(const kx_style_env *env, int id, const char *text) {
  // This range check is what protects the array access in grammar_of.
  if (id < 0 || id >= KX_PROP_COUNT || !text)
    return NULL;
  // A text without blanks around it is read as it stands, without a copy.
  size_t len = strlen(text);
  char *copy = NULL;
  const char *trimmed = text;
  // The length test comes first because text[len - 1] would read before the start of an empty
  // text.
  if (len > 0 && (css_is_ws(text[0]) || css_is_ws(text[len - 1])))
    trimmed = copy = css_trim_dup_range(text, text + len);
  kx_css_value *v = parse_trimmed(env, id, trimmed);
  // The test for v comes first, as is_negative reads through it. The calc-family test looks at the
  // text because the value alone does not tell it how the number was written.
  if (v && rejects_negative(id) && !starts_with_calc_function(trimmed) && is_negative(v)) {
    kx_css_value_free(v);
    v = NULL;
  }
  // Freed only after the last use of trimmed, which may point to it. When no copy was made this is
  // NULL, which g_free ignores.
  g_free(copy);
  return v;
}

// Matches the whole text only, so "inherit 1px" is not one of these keywords. The result has the
// lower-case spelling from the table.
kx_css_value *parse_css_wide_keyword(const char *text) {
  static const char *const words[] = {"inherit", "initial", "unset", "revert", "revert-layer"};
  if (!text)
    return NULL;
  for (const char *w : words)
    if (g_ascii_strcasecmp(text, w) == 0)
      return keyword(w);
  return NULL;
}

char *ascii_lower(const char *text, gssize length) {
  // A negative length does not mean "up to the end" here, so callers pass strlen themselves. The
  // result is an owned string even in this case.
  if (length < 0 || !text)
    return g_strdup("");
  char *out = g_strndup(text, (gsize)length);
  // Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters pass through
  // unchanged. The loop ends at the first NUL, even if length reaches beyond it.
  for (char *p = out; *p; p++)
    *p = g_ascii_tolower(*p);
  return out;
}

// Every size in the table is positive, so -1 cannot be confused with a match.
double font_size_keyword_px(const char *text) {
  static const struct {
    const char *word;
    double px;
  } sizes[] = {{"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
               {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
  if (!text)
    return -1;
  for (const auto &s : sizes)
    if (g_ascii_strcasecmp(text, s.word) == 0)
      return s.px;
  return -1;
}

// Writes at most max tokens, and only the slots below the returned count are set. Text after the
// last token that fits is not looked at, so a caller that must notice extra tokens asks for one
// more than it accepts, as parse_spacing does.
int split_ws_limit(const char *text, char **tokens, int max) {
  if (max < 1 || !text)
    return 0;
  const char *end = text + strlen(text);
  const char *p = text;
  int n = 0;
  while (n < max) {
    while (p < end && css_is_ws(*p))
      p++;
    // Reached after trailing blanks or for blank text, so no empty token is ever stored.
    if (p >= end)
      break;
    // Blanks inside a function do not cut: "calc(1px + 2px) auto" gives two tokens.
    const char *stop = css_scan_until(p, end, " \t\n\r\f", NULL);
    tokens[n++] = g_strndup(p, stop - p);
    p = stop;
  }
  return n;
}

// The array must have room for 4 tokens.
int split_ws(const char *text, char **tokens) { return split_ws_limit(text, tokens, 4); }
