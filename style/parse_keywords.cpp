// The keyword grammars: which words each keyword-valued property accepts.
// A property stores its value as lower-cased text, so a word outside its
// set must be refused here, or it would override a valid declaration.
#include "style/props.h"

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Whitespace-separated words of a lower-cased text, as views into it.
std::vector<std::string_view> words_of(const char *text) {
  // The views point into `text`, so it must outlive the vector. Callers that start from a
  // string_view, such as check_grid_line, first make a std::string that lives as long as the words
  // do.
  std::vector<std::string_view> words;
  const char *p = text, *end = text + strlen(text), *start, *stop;
  while (css_next_word(&p, end, &start, &stop))
    words.emplace_back(start, stop - start);
  return words;
}

// 1 when `word` is one of the blank-separated words of `set`.
int in_set(std::string_view word, const char *set) {
  // Compares whole words, so "start" does not match the "flex-start" of a set. The comparison is
  // exact in case, which works because the sets and the texts tested against them are both
  // lower-case.
  const char *p = set, *end = set + strlen(set), *start, *stop;
  while (css_next_word(&p, end, &start, &stop))
    if (std::string_view(start, stop - start) == word)
      return 1;
  return 0;
}

// Every word in the set, with 1 to max words and no word twice.
//
// OPTIMIZATION: keyword values are among the commonest of a sheet; their
// words are read into an array on the stack, and a text with more words
// than the grammar takes is refused at the first one too many.
int words_in_set(const char *text, const char *set, size_t max) {
  enum { MAX_WORDS = 8 };
  // The stack array limits the count, so a rule that allows more, such as the 16 of
  // kKwFontVariant, still takes at most eight words.
  if (max > MAX_WORDS)
    max = MAX_WORDS;
  std::string_view words[MAX_WORDS];
  size_t count = 0;
  const char *p = text, *end = text + strlen(text), *start, *stop;
  while (css_next_word(&p, end, &start, &stop)) {
    // Tested before the store, so a word beyond `max` is refused and never written past the array.
    if (count == max)
      return 0;
    words[count++] = std::string_view(start, stop - start);
  }
  // A text of blanks alone has no word to refuse in the loop below, so it needs its own test.
  if (count == 0)
    return 0;
  for (size_t i = 0; i < count; i++) {
    if (!in_set(words[i], set))
      return 0;
    // Compares with the earlier words only, which finds each pair once: "underline underline"
    // fails at the second word, "underline overline" passes.
    for (size_t j = 0; j < i; j++)
      if (words[j] == words[i])
        return 0;
  }
  return 1;
}

// The bytes that may open an identifier. Bytes from 0x80 up belong to non-ASCII UTF-8 characters,
// and a backslash begins an escape; both are accepted without being decoded.
int ident_start(unsigned char c) { return g_ascii_isalpha(c) || c == '-' || c == '_' || c == '\\' || c >= 0x80; }

// The same set plus digits, for the bytes after the first. The parameter is unsigned so that UTF-8
// bytes compare as 0x80 and above even where plain char is signed; callers cast for that reason.
int ident_char(unsigned char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '\\' || c >= 0x80; }

// A CSS identifier that is not a CSS-wide keyword; "-" followed by a digit
// and a lone "-" are numbers or operators, not identifiers.
int is_ident(std::string_view w) {
  if (w.empty() || !ident_start((unsigned char)w[0]))
    return 0;
  // Only "-" and forms like "-3" stop here. A vendor name such as "-moz-x" goes on to the byte
  // test below.
  if (w[0] == '-' && (w.size() == 1 || g_ascii_isdigit(w[1])))
    return 0;
  for (char c : w)
    if (!ident_char((unsigned char)c))
      return 0;
  // The CSS-wide words have a meaning of their own in any property, so they cannot serve as a
  // family, counter or line name.
  return !in_set(w, "inherit initial unset revert revert-layer default");
}

// Reads an optional sign and decimal digits, at most ten characters with the sign. "-3" gives -3;
// "+", "2.5" and "3px" are refused, and `out` is written only on success.
int is_integer(std::string_view w, long *out) {
  if (w.empty() || w.size() > 10)
    return 0;
  size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
  if (i == w.size())
    return 0;
  for (size_t k = i; k < w.size(); k++)
    if (!g_ascii_isdigit(w[k]))
      return 0;
  // A string_view has no terminating NUL, which strtol needs, so the digits are copied first.
  std::string s(w);
  *out = strtol(s.c_str(), NULL, 10);
  return 1;
}

// Only whether the text reads as a length matters here; the number and unit are dropped.
int is_length_text(const char *text) {
  double number;
  kx_css_unit unit;
  return parse_length(text, &number, &unit);
}

// The end of a quoted string starting at p (just after its closing quote),
// or NULL when it does not close.
const char *string_end(const char *p) {
  // The byte at p must be the opening quote, since it is taken as the quote to look for. A quote
  // of the other kind is plain text.
  char q = *p++;
  for (; *p; p++) {
    // An escaped quote does not close the string. The p[1] test keeps a backslash at the very end
    // from stepping over the NUL.
    if (*p == '\\' && p[1])
      p++;
    else if (*p == q)
      return p + 1;
  }
  return NULL;
}

// The end of "name(...)" at p, or NULL; `end` is the end of the text.
const char *function_end(const char *p, const char *end, std::string_view *name) {
  const char *start = p;
  // Stops at the NUL at the latest, as ident_char refuses it. A backslash ends the name, so a
  // function name written with an escape is not recognised.
  while (ident_char((unsigned char)*p) && *p != '\\')
    p++;
  if (p == start || *p != '(')
    return NULL;
  *name = std::string_view(start, p - start);
  // The scan starts inside the parenthesis and `found` tells a real ")" from the end of the text.
  // For "blur(2px) x" the name is "blur" and the result points at the space.
  char found = 0;
  const char *close = css_scan_until(p + 1, end, ")", &found);
  return found ? close + 1 : NULL;
}

// A list of functions (names from `names`) and words (from `words`, may be
// NULL), separated by whitespace; at least one item.
int functions_and_words(const char *text, const char *names, const char *words) {
  // Each turn takes one item from p: a function if one starts there, else a word. Blanks are
  // skipped between items but are not required after a function.
  const char *p = text;
  const char *end = text + strlen(text);
  int items = 0;
  while ((p = css_skip_ws(p, end)) < end) {
    std::string_view name;
    const char *fend = function_end(p, end, &name);
    const char *start, *stop;
    // The function test comes first, because a function's arguments may hold blanks that would cut
    // it if it were read as a word.
    if (fend) {
      if (!in_set(name, names))
        return 0;
      p = fend;
    } else if (css_next_word(&p, end, &start, &stop)) {
      // With no word set, as for filter, a bare word refuses the whole text.
      if (!words || !in_set(std::string_view(start, stop - start), words))
        return 0;
    }
    items++;
  }
  // A text of blanks alone leaves the loop with no item and is refused.
  return items > 0;
}

// Accepts one of the four words, or a number from 1 to 1000 that fills the whole text: "400"
// passes, "0", "1001" and "400px" do not.
int check_font_weight(const char *text) {
  if (words_in_set(text, "normal bold bolder lighter", 1))
    return 1;
  const char *end = text + strlen(text);
  const char *p = text;
  double number;
  // Asking for a digit first refuses a signed number such as "+400", and p != end refuses anything
  // left after the number.
  if (!g_ascii_isdigit(*p) || !css_read_number(&p, end, &number) || p != end)
    return 0;
  return number >= 1 && number <= 1000;
}

// Accepts a single style word, or "oblique" followed by one angle, as in "oblique 10deg".
int check_font_style(const char *text) {
  if (words_in_set(text, "normal italic oblique", 1))
    return 1;
  std::vector<std::string_view> w = words_of(text);
  if (w.size() != 2 || w[0] != "oblique")
    return 0;
  // The copy ends in a NUL right after the angle, so the test for '\0' below means that the whole
  // word was read.
  std::string angle(w[1]);
  const char *p = angle.c_str();
  double number;
  if (!css_read_number(&p, p + angle.size(), &number))
    return 0;
  // Called to move p over the unit; the angle itself is not kept.
  css_angle_value_degrees(&p, angle.c_str() + angle.size(), number);
  return *p == '\0' && p != angle.c_str();
}

// Comma-separated family names: quoted strings or runs of identifiers.
int check_font_family(const char *text) {
  const char *p = text, *end = text + strlen(text), *start, *stop;
  // Each comma-separated item must pass by itself, so one bad family refuses the list. In "\"My
  // Font\", serif" the first item takes the string branch and the second the identifier branch.
  while (css_split_next(&p, end, ",", &start, &stop, NULL)) {
    std::string item(start, stop - start);
    const char *q = item.c_str();
    if (*q == '"' || *q == '\'') {
      const char *after = string_end(q);
      if (!after)
        return 0;
      // Only blanks may follow the closing quote; a string with a word after it is not a family
      // name.
      while (css_is_ws(*after))
        after++;
      if (*after)
        return 0;
    } else {
      std::vector<std::string_view> words = words_of(q);
      // Refuses an empty item, as between two commas.
      if (words.empty())
        return 0;
      for (std::string_view w : words)
        if (!is_ident(w))
          return 0;
    }
  }
  return 1;
}

// Tries the cheap tests first: a keyword, then a plain length, then a math function, which has to
// be parsed to know whether it is valid.
int check_vertical_align(const char *text) {
  if (words_in_set(text, "baseline sub super text-top text-bottom middle top bottom", 1))
    return 1;
  if (is_length_text(text))
    return 1;
  kx_css_value *calc = NULL;
  if (g_str_has_prefix(text, "calc(") || g_str_has_prefix(text, "min(") || g_str_has_prefix(text, "max(") ||
      g_str_has_prefix(text, "clamp("))
    calc = parse_calc_inner(NULL, text);  // only whether it parses
  int ok = calc != NULL;
  // The parsed value served only as a yes or no, so it is released here after `ok` has been taken
  // from it.
  kx_css_value_free(calc);
  return ok;
}

// A cursor is any number of images followed by one required keyword. "url(a.png) 4 8, pointer"
// passes: the first item is an image with a hotspot, the last a known word.
int check_cursor(const char *text) {
  static const char kCursors[] =
      "auto default none context-menu help pointer progress wait cell crosshair text vertical-text alias "
      "copy move no-drop not-allowed grab grabbing all-scroll col-resize row-resize n-resize e-resize "
      "s-resize w-resize ne-resize nw-resize se-resize sw-resize ew-resize ns-resize nesw-resize "
      "nwse-resize zoom-in zoom-out -webkit-grab -webkit-grabbing -webkit-zoom-in -webkit-zoom-out hand";
  const char *p = text, *end = text + strlen(text), *start, *stop;
  char sep = 0;
  while (css_split_next(&p, end, ",", &start, &stop, &sep)) {
    std::string item(start, stop - start);
    // No separator after an item marks it as the last one, and that must be the keyword. A list
    // made only of images therefore fails.
    if (!sep)
      return words_in_set(item.c_str(), kCursors, 1);
    // Every item before the last is an image, optionally with a hotspot.
    const char *q = item.c_str();
    std::string_view name;
    const char *fend = function_end(q, q + item.size(), &name);
    if (!fend || !in_set(name, "url image-set -webkit-image-set"))
      return 0;
    std::vector<std::string_view> rest = words_of(fend);
    // The hotspot is either absent or a pair of x and y; a single number is refused.
    if (rest.size() != 0 && rest.size() != 2)
      return 0;
    for (std::string_view w : rest) {
      std::string num(w);
      const char *n = num.c_str();
      double v;
      // The number must fill its word, so a hotspot of "4px 8px" is refused.
      if (!css_read_number(&n, n + num.size(), &v) || *n)
        return 0;
    }
  }
  // Reached when the list ends without a last keyword item.
  return 0;
}

// Accepts one string, one symbols() function, or one identifier. Identifiers are not checked
// against a list, because a style sheet can define counter styles under names of its own.
int check_list_style_type(const char *text) {
  if (*text == '"' || *text == '\'') {
    const char *after = string_end(text);
    // The string must be the whole text; even a blank after the closing quote refuses it.
    return after && *after == '\0';
  }
  std::string_view name;
  const char *fend = function_end(text, text + strlen(text), &name);
  if (fend)
    return name == "symbols" && *fend == '\0';
  std::vector<std::string_view> w = words_of(text);
  return w.size() == 1 && is_ident(w[0]);
}

// One grid line: auto, or an integer and/or a name, optionally with span.
int check_grid_line(std::string_view part) {
  // The words are views into this copy, so it has to live until the end of the function.
  std::string s(part);
  std::vector<std::string_view> words = words_of(s.c_str());
  if (words.empty() || words.size() > 3)
    return 0;
  // "auto" stands alone; beside other words it is refused by the loop below.
  if (words.size() == 1 && words[0] == "auto")
    return 1;
  int span = 0, has_int = 0, has_name = 0;
  long n = 0;
  // Each kind of word may come once, in any order. "span 2 a" sets all three flags; in "2 3" the
  // second number finds has_int set, is no identifier, and refuses the line. Zero is refused
  // because lines count from 1 or back from -1.
  for (std::string_view w : words) {
    long v;
    if (w == "span" && !span)
      span = 1;
    else if (!has_int && is_integer(w, &v) && v != 0)
      has_int = 1, n = v;
    else if (!has_name && is_ident(w) && w != "span" && w != "auto")
      has_name = 1;
    else
      return 0;
  }
  // "span" alone does not say what to span.
  if (!has_int && !has_name)
    return 0;
  // "-2" counts from the end and is valid, but "span -2" is not, as a span cannot be negative.
  return !(span && has_int && n < 0);
}

// Reads up to max_parts lines separated by "/". With max_parts 2, "1 / 3" passes, while "1 / 2 /
// 3" still has a separator after its second part, so the loop ends and 0 is returned.
int check_grid_lines(const char *text, int max_parts) {
  const char *p = text, *end = text + strlen(text), *start, *stop;
  char sep = 0;
  for (int parts = 1; parts <= max_parts && css_split_next(&p, end, "/", &start, &stop, &sep); parts++) {
    if (!check_grid_line(std::string_view(start, stop - start)))
      return 0;
    // The part without a separator after it is the last, so the text was read whole within the
    // limit.
    if (!sep)
      return 1;
  }
  return 0;
}

// Accepts one or two items, each a quoted string or one of the two words, such as "clip ellipsis".
int check_text_overflow(const char *text) {
  const char *p = text, *end = text + strlen(text);
  int items = 0;
  while ((p = css_skip_ws(p, end)) < end) {
    const char *start, *stop;
    // Strings are read before words, since a string may contain blanks that would cut it as a
    // word.
    if (*p == '"' || *p == '\'') {
      p = string_end(p);
      if (!p)
        return 0;
    } else if (css_next_word(&p, end, &start, &stop)) {
      if (!in_set(std::string_view(start, stop - start), "clip ellipsis"))
        return 0;
    }
    if (++items > 2)
      return 0;
  }
  return items > 0;
}

// Accepts "auto" or exactly two colours. Room for a third token lets a text with too many be
// noticed.
int check_scrollbar_color(const char *text) {
  if (strcmp(text, "auto") == 0)
    return 1;
  char *tokens[3];
  int n = split_ws_limit(text, tokens, 3);
  int ok = n == 2;
  for (int i = 0; i < n; i++) {
    uint8_t r, g, b, a;
    // `ok` is tested first, so no more colours are parsed after a failure, yet the loop goes on
    // because each token still has to be freed.
    if (ok && !parse_color(tokens[i], &r, &g, &b, &a) && strcmp(tokens[i], "currentcolor") != 0)
      ok = 0;
    g_free(tokens[i]);
  }
  return ok;
}

// "none" counts only by itself; next to a function it is refused as a bare word, since no word set
// is given.
int check_filter(const char *text) {
  if (strcmp(text, "none") == 0)
    return 1;
  return functions_and_words(text,
                             "blur brightness contrast drop-shadow grayscale hue-rotate invert opacity "
                             "saturate sepia url",
                             NULL);
}

// Takes shape functions and reference boxes, so a box name may stand alone, before or after a
// shape, as in "circle(50%) border-box".
int check_clip_path(const char *text) {
  if (strcmp(text, "none") == 0)
    return 1;
  return functions_and_words(text, "inset circle ellipse polygon path rect xywh url shape",
                             "margin-box border-box padding-box content-box fill-box stroke-box view-box");
}

// Gets the lower-cased, non-empty text that keyword_value_ok was given, and returns nonzero to
// accept it.
typedef int (*check_fn)(const char *text);

// One property's grammar. When `check` is set it decides alone and the other two fields are not
// read; otherwise `words` and `max_words` go to words_in_set.
struct keyword_rule {
  const char *words;  // accepted words, blank-separated
  int max_words;      // how many of them may be combined
  check_fn check;     // a grammar of its own instead of the word set
};

const char kBorderStyles[] = "none hidden dotted dashed solid double groove ridge inset outset";
// Shared by the shorthand, which takes up to two of these words, and the single axis, which takes
// one.
const char kOverflow[] = "visible hidden clip scroll auto overlay -moz-hidden-unscrollable";
// The positions are kept apart from the spacing words, so that "safe center" passes but
// "space-between center" does not.
const char kFlexPositions[] = "center start end flex-start flex-end safe unsafe";

// These give the line counts a check_fn shape, as that type has no room for max_parts: one line, a
// start and end pair, and the four lines of an area.
int check_grid_line_1(const char *t) { return check_grid_lines(t, 1); }
int check_grid_line_2(const char *t) { return check_grid_lines(t, 2); }
int check_grid_line_4(const char *t) { return check_grid_lines(t, 4); }

// Tries the complete single keywords first, then combinations of up to three parts in any order,
// such as "inline flow-root" or "block flow list-item". "none" and "contents" are only in the
// first set, so they cannot be combined.
int check_display(const char *text) {
  static const char kSingle[] =
      "none block inline inline-block flex inline-flex grid inline-grid table inline-table table-row "
      "table-cell table-row-group table-header-group table-footer-group table-column table-column-group "
      "table-caption list-item contents flow-root flow run-in ruby ruby-text ruby-base "
      "ruby-text-container ruby-base-container math -webkit-box -webkit-inline-box -moz-box "
      "-moz-inline-box inline-list-item";
  // Two- and three-word forms: an outer display, an inner one, list-item.
  static const char kMulti[] = "block inline run-in flow flow-root table flex grid ruby list-item math";
  return words_in_set(text, kSingle, 1) || words_in_set(text, kMulti, 3);
}

// Each set is tried by itself, and all words must come from the same one. "left" passes the first,
// "safe center" the second and "safe left" the third.
int check_justify_content(const char *t) {
  return words_in_set(t, "normal left right space-between space-around space-evenly stretch", 1) ||
         words_in_set(t, kFlexPositions, 2) || words_in_set(t, "safe unsafe left right", 2);
}

// Like check_justify_content, but with no left or right, and with the baseline pairs "first
// baseline" and "last baseline".
int check_align_content(const char *t) {
  return words_in_set(t, "normal space-between space-around space-evenly stretch baseline", 1) ||
         words_in_set(t, kFlexPositions, 2) || words_in_set(t, "first last baseline", 2);
}

// The part shared by the four item and self properties. `single` holds the words that must stand
// alone, which differ per property; positions and baselines may come in pairs.
int check_self_items(const char *t, const char *single) {
  return words_in_set(t, single, 1) ||
         words_in_set(t, "center start end self-start self-end flex-start flex-end left right safe unsafe", 2) ||
         words_in_set(t, "first last baseline", 2);
}

int check_align_items(const char *t) { return check_self_items(t, "normal stretch baseline anchor-center"); }
// The self properties also take "auto", which the item properties do not.
int check_align_self(const char *t) { return check_self_items(t, "auto normal stretch baseline anchor-center"); }
int check_justify_items(const char *t) {
  // "legacy" alone passes as a single word; the last set adds "legacy left" and its like.
  return check_self_items(t, "normal stretch baseline anchor-center legacy") ||
         words_in_set(t, "legacy left right center", 2);
}
int check_justify_self(const char *t) { return check_self_items(t, "auto normal stretch baseline anchor-center"); }

// The keyword grammars, named in the keyword column of KX_PROP_LIST.
const keyword_rule kKwNone = {NULL, 0, NULL};
// A rule with a check function leaves the word set NULL and the count 0, as neither is read.
const keyword_rule kKwDisplay = {NULL, 0, check_display};
const keyword_rule kKwFontWeight = {NULL, 0, check_font_weight};
const keyword_rule kKwFontStyle = {NULL, 0, check_font_style};
const keyword_rule kKwFontFamily = {NULL, 0, check_font_family};
const keyword_rule kKwTextAlign = {
    "start end left right center justify justify-all match-parent -webkit-center -webkit-left "
    "-webkit-right -moz-center -khtml-center",
    1, NULL};
const keyword_rule kKwBorderStyle = {kBorderStyles, 1, NULL};
// Lines can be combined, so "underline overline" passes.
const keyword_rule kKwTextDecoration = {"none underline overline line-through blink", 4, NULL};
const keyword_rule kKwPosition = {"static relative absolute fixed sticky -webkit-sticky", 1, NULL};
const keyword_rule kKwCursor = {NULL, 0, check_cursor};
// The camel-case names of the standard, such as visiblePainted, are written in lower case here
// because the text compared with them is lower-cased.
const keyword_rule kKwPointerEvents = {
    "auto none visiblepainted visiblefill visiblestroke visible painted fill stroke all bounding-box", 1,
    NULL};
const keyword_rule kKwWhiteSpace = {"normal pre nowrap pre-wrap pre-line break-spaces", 1, NULL};
const keyword_rule kKwBoxSizing = {"content-box border-box", 1, NULL};
// Three words allow a case change together with both width forms, as in "uppercase full-width
// full-size-kana".
const keyword_rule kKwTextTransform = {
    "none capitalize uppercase lowercase full-width full-size-kana math-auto", 3, NULL};
const keyword_rule kKwListStyleType = {NULL, 0, check_list_style_type};
const keyword_rule kKwVerticalAlign = {NULL, 0, check_vertical_align};
const keyword_rule kKwVisibility = {"visible hidden collapse", 1, NULL};
const keyword_rule kKwOverflow = {kOverflow, 2, NULL};
// The many features can be combined, though words_in_set stops at eight words whatever count is
// given here.
const keyword_rule kKwFontVariant = {
    "normal none small-caps all-small-caps petite-caps all-petite-caps unicase titling-caps ordinal "
    "slashed-zero lining-nums oldstyle-nums proportional-nums tabular-nums diagonal-fractions "
    "stacked-fractions common-ligatures no-common-ligatures discretionary-ligatures "
    "no-discretionary-ligatures historical-ligatures no-historical-ligatures contextual no-contextual "
    "historical-forms full-width proportional-width ruby jis78 jis83 jis90 jis04 simplified traditional "
    "sub super",
    16, NULL};
const keyword_rule kKwFlexDirection = {"row row-reverse column column-reverse", 1, NULL};
const keyword_rule kKwFlexWrap = {"nowrap wrap wrap-reverse", 1, NULL};
const keyword_rule kKwJustifyContent = {NULL, 0, check_justify_content};
const keyword_rule kKwAlignItems = {NULL, 0, check_align_items};
const keyword_rule kKwAlignSelf = {NULL, 0, check_align_self};
const keyword_rule kKwFloat = {"none left right inline-start inline-end", 1, NULL};
const keyword_rule kKwClear = {"none left right both inline-start inline-end", 1, NULL};
// The border styles with "auto" added.
const keyword_rule kKwOutlineStyle = {"auto none hidden dotted dashed solid double groove ridge inset outset",
                                      1, NULL};
const keyword_rule kKwBackgroundRepeat = {"repeat repeat-x repeat-y no-repeat space round", 2, NULL};
const keyword_rule kKwBackgroundClip = {"border-box padding-box content-box text border-area", 1, NULL};
const keyword_rule kKwScrollbarWidth = {"auto thin none", 1, NULL};
const keyword_rule kKwScrollbarColor = {NULL, 0, check_scrollbar_color};
// Lower case for names such as optimizeSpeed too, to match the lower-cased text.
const keyword_rule kKwImageRendering = {
    "auto smooth high-quality crisp-edges pixelated optimizespeed optimizequality "
    "-webkit-optimize-contrast -moz-crisp-edges",
    1, NULL};
const keyword_rule kKwGridLinePair = {NULL, 0, check_grid_line_2};
const keyword_rule kKwGridLine = {NULL, 0, check_grid_line_1};
const keyword_rule kKwGridArea = {NULL, 0, check_grid_line_4};
const keyword_rule kKwOverflowWrap = {"normal break-word anywhere", 1, NULL};
const keyword_rule kKwWordBreak = {"normal break-all keep-all break-word auto-phrase", 1, NULL};
const keyword_rule kKwTextOverflow = {NULL, 0, check_text_overflow};
const keyword_rule kKwTextDecorationStyle = {"solid double dotted dashed wavy", 1, NULL};
const keyword_rule kKwListStylePosition = {"inside outside", 1, NULL};
const keyword_rule kKwFilter = {NULL, 0, check_filter};
const keyword_rule kKwClipPath = {NULL, 0, check_clip_path};
const keyword_rule kKwMixBlendMode = {
    "normal multiply screen overlay darken lighten color-dodge color-burn hard-light soft-light "
    "difference exclusion hue saturation color luminosity plus-darker plus-lighter",
    1, NULL};
const keyword_rule kKwObjectFit = {"fill contain cover none scale-down", 1, NULL};
const keyword_rule kKwOverflowAxis = {kOverflow, 1, NULL};
const keyword_rule kKwAppearance = {
    "none auto menulist-button textfield button checkbox radio searchfield textarea push-button "
    "slider-horizontal menulist listbox meter progress-bar square-button base-select",
    1, NULL};
const keyword_rule kKwTableLayout = {"auto fixed", 1, NULL};
const keyword_rule kKwCaptionSide = {"top bottom block-start block-end inline-start inline-end", 1, NULL};
const keyword_rule kKwBorderCollapse = {"collapse separate", 1, NULL};
const keyword_rule kKwContainerType = {"normal size inline-size scroll-state", 2, NULL};
const keyword_rule kKwJustifyItems = {NULL, 0, check_justify_items};
const keyword_rule kKwJustifySelf = {NULL, 0, check_justify_self};
const keyword_rule kKwAlignContent = {NULL, 0, check_align_content};
const keyword_rule kKwDirection = {"ltr rtl", 1, NULL};
const keyword_rule kKwUnicodeBidi = {
    "normal embed isolate bidi-override isolate-override plaintext -webkit-isolate -moz-isolate "
    "-webkit-plaintext",
    1, NULL};

// The grammar of each property, by id, from the property list.
const keyword_rule *const kRuleOf[KX_PROP_COUNT] = {
#define X(id, name, inherit, initial, keywords) &keywords,
    KX_PROP_LIST(X)
#undef X
};

}  // namespace

// `lower` must already be lower-cased, since the comparisons are exact. The id is checked before
// it indexes kRuleOf, and an empty text is refused before any grammar sees it.
int keyword_value_ok(int id, const char *lower) {
  if (id < 0 || id >= KX_PROP_COUNT || !lower || !*lower)
    return 0;
  const keyword_rule *rule = kRuleOf[id];
  if (rule->check)
    return rule->check(lower) ? 1 : 0;
  // kKwNone has neither a check nor words, so a property with that rule accepts no keyword.
  if (!rule->words)
    return 0;
  return words_in_set(lower, rule->words, (size_t)rule->max_words);
}
