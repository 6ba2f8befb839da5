// Shorthand expansion: every shorthand into its longhands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/props.h"

namespace {

// The declarations of a block as "name: text" joined by "; ".
std::string expand(const std::string &text) {
  // Elements start zeroed, and the array owns whatever each declaration holds: the clear function
  // set on the next line runs on every element when the array is freed, so it has to be in place
  // before that point.
  GArray *array = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
  g_array_set_clear_func(array, decl_clear);
  // The parser takes the address of this pointer and moves it along the text, so it needs a
  // variable of its own. The end is passed separately, and the string must outlive the call
  // because both pointers go into its buffer.
  const char *cursor = text.data();
  // No rule variables are collected here: the last argument is NULL, which suits these cases
  // because none of them has a custom property or a var(). Input with either needs a
  // kx_css_rule_vars to receive it.
  parse_declaration_block(NULL, &cursor, text.data() + text.size(), array, NULL);
  std::string out;
  // Declarations are printed in the order the parser appended them, so an expected string fixes
  // the order of the longhands as well as their values. A block that yields no declarations gives
  // an empty string, which is how the tests recognise a refused shorthand.
  for (guint i = 0; i < array->len; i++) {
    const kx_css_decl &d = g_array_index(array, kx_css_decl, i);
    char *s = kx_css_value_serialize(d.value);
    // The separator goes before each declaration but the first, so the result has no trailing ";
    // ". Importance is printed per longhand: "padding: 0 !important" gives four entries, each with
    // its own " !important". BorderSidesMatchTheirOwnShorthands splits on this exact separator.
    out += std::string(out.empty() ? "" : "; ") + kProp[d.prop] + ": " + s + (d.important ? " !important" : "");
    // The serialised text is a fresh allocation that belongs to the caller; the line above has
    // already copied it into the result.
    g_free(s);
  }
  // TRUE frees the element storage too, after the clear function has run on each declaration. The
  // result holds only copied text, so it stays valid.
  g_array_free(array, TRUE);
  return out;
}

// One row of a table: a block's declarations and the exact string expand() must give for them. An
// empty expected string means that the block must set nothing at all.
struct expansion {
  const char *text;
  const char *expected;
};

// A mismatch does not stop the loop, so one run reports every failing row, each with its source
// text.
void check(const expansion *cases, size_t n) {
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(expand(cases[i].text), cases[i].expected) << cases[i].text;
}

// This has to be a macro: it is pasted between string literals, which the compiler joins into one
// only when they are adjacent literals. It is the serialised form of red, #f00 and any other
// spelling of that colour.
#define RED "rgb(255, 0, 0)"

// Longhands the value names come first, then the ones it leaves out with their initial values:
// "border-left: red" gives the colour, then width 3px (medium) and style none. Logical sides land
// on physical ones, inline on left and right, block on top and bottom. A pair of values goes to
// start then end, and a third refuses the declaration. In the four-sided forms a missing left
// copies right, so "solid none dotted" ends with left none.
TEST(Shorthands, Borders) {
  const expansion cases[] = {
      {"border: 2px dashed #f00",
       "border-top-width: 2px; border-top-color: " RED "; border-top-style: dashed; border-right-width: 2px; "
       "border-right-color: " RED "; border-right-style: dashed; border-bottom-width: 2px; border-bottom-color: " RED
       "; border-bottom-style: dashed; border-left-width: 2px; border-left-color: " RED
       "; border-left-style: dashed"},
      {"border-left: red",
       "border-left-color: " RED "; border-left-width: 3px; border-left-style: none"},
      {"border-top: thin solid",
       "border-top-width: 1px; border-top-style: solid; border-top-color: currentcolor"},
      {"border-inline-start: 1px solid rgba(0, 0, 0, 0.5)",
       "border-left-width: 1px; border-left-color: rgba(0, 0, 0, 0.5); border-left-style: solid"},
      {"border-block-end: medium double",
       "border-bottom-width: 3px; border-bottom-style: double; border-bottom-color: currentcolor"},
      {"border-block: medium",
       "border-top-width: 3px; border-bottom-width: 3px; border-top-color: currentcolor; border-bottom-color: "
       "currentcolor; border-top-style: none; border-bottom-style: none"},
      {"border-inline: 2px dotted",
       "border-left-width: 2px; border-left-style: dotted; border-right-width: 2px; border-right-style: dotted; "
       "border-left-color: currentcolor; border-right-color: currentcolor"},
      {"border-block-width: 1px 2px", "border-top-width: 1px; border-bottom-width: 2px"},
      {"border-inline-style: solid", "border-left-style: solid; border-right-style: solid"},
      {"border-inline-color: red blue", "border-left-color: " RED "; border-right-color: rgb(0, 0, 255)"},
      {"border-block-color: red blue green", ""},
      {"border-width: 1px 2px", "border-top-width: 1px; border-right-width: 2px; border-bottom-width: 1px; "
                                "border-left-width: 2px"},
      {"border-style: solid none dotted",
       "border-top-style: solid; border-right-style: none; border-bottom-style: dotted; border-left-style: none"},
      {"border-color: red", "border-top-color: " RED "; border-right-color: " RED "; border-bottom-color: " RED
                            "; border-left-color: " RED},
      // Invalid shorthands set nothing.
      {"border: 1px banana red", ""},
      {"border: 1px 2px solid", ""},
      {"border-style: solid wiggly", ""},
      {"outline: 2px solid red", "outline-width: 2px; outline-color: " RED "; outline-style: solid"},
      {"outline: thin dotted", "outline-width: 1px; outline-style: dotted; outline-color: currentcolor"},
      {"outline: none", "outline-style: none; outline-width: 3px; outline-color: currentcolor"},
      {"column-rule: 1px solid", "column-rule-width: 1px; column-rule-style: solid; column-rule-color: currentcolor"},
  };
  // G_N_ELEMENTS divides the size of the array by that of one element, so it must be used here,
  // where cases is still an array; inside check() it is only a pointer.
  check(cases, G_N_ELEMENTS(cases));
}

// "border" gives each side what the side's own shorthand gives, for
// values each longhand grammar takes or refuses in its own way.
TEST(Shorthands, BorderSidesMatchTheirOwnShorthands) {
  static const char *const values[] = {
      "1px solid red",   "calc(1px + 2px) dotted currentColor", "-1px solid red", "thick double",
      "0.5em transparent", "inherit",                           "solid",          "2px dashed rgba(0, 0, 0, 0.5)",
  };
  static const char *const sides[] = {"top", "right", "bottom", "left"};
  for (const char *value : values) {
    // The full "border" expansion is the reference; the loop below builds the same set from the
    // four side shorthands. The two may list longhands in different orders, so they are compared
    // as sets rather than as strings.
    std::string whole = expand(std::string("border: ") + value);
    std::string joined;
    for (const char *side : sides) {
      std::string own = expand(std::string("border-") + side + ": " + value);
      // A refused value gives an empty string. Joining it would leave a stray separator, and the
      // split below would count an empty piece as a declaration.
      if (own.empty())
        continue;
      joined += (joined.empty() ? "" : "; ") + own;
    }
    // Each side's longhands are in the whole expansion, and nothing else is.
    size_t count = 0;
    // Cuts the joined text at each "; ", which works because no serialised value here contains
    // that pair (colours use ", "). For "a: 1; b: 2" the pieces start at 0 and 6; the last has no
    // separator after it, so next becomes the size, 10, and at becomes 12, which ends the loop.
    for (size_t at = 0, next; at < joined.size(); at = next + 2) {
      next = joined.find("; ", at);
      if (next == std::string::npos)
        next = joined.size();
      std::string decl = joined.substr(at, next - at);
      // The added separators make the search match whole declarations, including the first and the
      // last. Without the closing ";" a value of 1px would also be found at the start of a longer
      // value that begins with 1px.
      EXPECT_NE(("; " + whole + ";").find("; " + decl + ";"), std::string::npos) << value << ": " << decl;
      count++;
    }
    // Non-empty text has one declaration more than it has separators, so twelve longhands show
    // eleven; empty text has none and must not count as one. Since the pieces found above all
    // differ by property name, equal counts mean that "border" sets nothing beyond them.
    size_t whole_count = whole.empty() ? 0 : 1;
    for (size_t at = whole.find("; "); at != std::string::npos; at = whole.find("; ", at + 2))
      whole_count++;
    EXPECT_EQ(whole_count, count) << value;
  }
}

// A line shorthand sorts its tokens by kind whatever their order and case
// (the longhands come as width, colour, style):
// colours in every form, lengths with signs, fractions and exponents, the
// width words and the styles; a second token of one kind, or one of no
// kind, makes it invalid.
TEST(Shorthands, LineTokensOfEveryKindInAnyOrder) {
  // The outline shorthand is used because it has just one longhand of each kind, which keeps the
  // expected text short. Some values are worked out: #abc doubles each digit to aa, bb, cc, or
  // 170, 187, 204; 1e1px is 10px; an even mix of red and blue halves 255 to 127.5, which rounds to
  // 128. "thin 1px" is refused because a width word and a length are the same kind.
  const expansion cases[] = {
      {"outline: #abc 1px", "outline-width: 1px; outline-color: rgb(170, 187, 204); "
                            "outline-style: none"},
      {"outline: SOLID 1PX RED", "outline-width: 1px; outline-color: " RED "; outline-style: solid"},
      {"outline: .5em dotted #FFF", "outline-width: 0.5em; outline-color: rgb(255, 255, 255); "
                                    "outline-style: dotted"},
      {"outline: +2px groove HSL(0 100% 50%)", "outline-width: 2px; outline-color: " RED "; "
                                               "outline-style: groove"},
      {"outline: Rgb(1, 2, 3) 1e1px", "outline-width: 10px; outline-color: rgb(1, 2, 3); "
                                      "outline-style: none"},
      {"outline: currentColor thin", "outline-width: 1px; outline-color: currentcolor; "
                                     "outline-style: none"},
      {"outline: TRANSPARENT none 0", "outline-width: 0; outline-color: rgba(0, 0, 0, 0); "
                                      "outline-style: none"},
      {"outline: color-mix(in srgb, red, blue) thick", "outline-width: 5px; "
                                                       "outline-color: rgb(128, 0, 128); outline-style: none"},
      {"outline: oklch(0.628 0.258 29.2deg)", "outline-color: " RED "; outline-width: 3px; "
                                              "outline-style: none"},
      {"outline: solid solid", ""},
      {"outline: red blue", ""},
      {"outline: 1px 2px", ""},
      {"outline: thin 1px", ""},
      {"outline: 1px solid red blue", ""},
      {"outline: 1red solid", ""},
      {"outline: -red", ""},
      {"outline: _red 1px", ""},
      {"outline: #12 solid", ""},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Besides the style, the shorthand must reset width and colour to their initial values, 3px and
// currentcolor, on each side. Searching for each longhand separately leaves their order free,
// unlike the tables.
TEST(Shorthands, BorderNoneResetsEverySide) {
  std::string out = expand("border: none");
  for (const char *side : {"top", "right", "bottom", "left"}) {
    EXPECT_NE(out.find(std::string("border-") + side + "-style: none"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("border-") + side + "-width: 3px"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("border-") + side + "-color: currentcolor"), std::string::npos) << out;
  }
}

// With fewer than four values, right copies top, bottom copies top and left copies right, so "1px
// 2px 3px" ends with left 2px. Corners run clockwise from the top left by the same rule. The
// border-radius shorthand also leaves an entry under its own name, holding the first corner's
// value. In pairs, gap gives the row first and place-* the align property first; a single value
// serves both.
TEST(Shorthands, Boxes) {
  const expansion cases[] = {
      {"margin: 1px 2px 3px", "margin-top: 1px; margin-right: 2px; margin-bottom: 3px; margin-left: 2px"},
      {"margin: 1px 2px 3px 4px 5px", "margin-top: 1px; margin-right: 2px; margin-bottom: 3px; margin-left: 4px"},
      {"margin: auto", "margin-top: auto; margin-right: auto; margin-bottom: auto; margin-left: auto"},
      {"margin: 1px nonsense", ""},
      {"padding: 0 !important", "padding-top: 0 !important; padding-right: 0 !important; padding-bottom: 0 "
                                "!important; padding-left: 0 !important"},
      {"inset: 0 auto", "top: 0; right: auto; bottom: 0; left: auto"},
      {"margin-inline: 5px 10px", "margin-left: 5px; margin-right: 10px"},
      {"margin-block: 1px", "margin-top: 1px; margin-bottom: 1px"},
      {"padding-block: 4px", "padding-top: 4px; padding-bottom: 4px"},
      {"padding-inline: 1px 2px", "padding-left: 1px; padding-right: 2px"},
      {"inset-block: 1px 2px", "top: 1px; bottom: 2px"},
      {"inset-inline: 3px", "left: 3px; right: 3px"},
      {"border-radius: 10px 20px / 5px",
       "border-top-left-radius: 10px; border-top-right-radius: 20px; border-bottom-right-radius: 10px; "
       "border-bottom-left-radius: 20px; border-radius: 10px"},
      {"border-radius: 1px 2px 3px 4px",
       "border-top-left-radius: 1px; border-top-right-radius: 2px; border-bottom-right-radius: 3px; "
       "border-bottom-left-radius: 4px; border-radius: 1px"},
      {"gap: 1px 2px", "row-gap: 1px; column-gap: 2px"},
      {"grid-gap: 4px", "row-gap: 4px; column-gap: 4px"},
      {"place-items: center start", "align-items: center; justify-items: start"},
      {"place-self: end", "align-self: end; justify-self: end"},
      {"place-content: space-between", "align-content: space-between; justify-content: space-between"},
      {"place-content: banana", ""},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Parts the value leaves out are reset after those it names, so even "background: #fff" clears the
// image. With several layers, image, position and repeat come from the first and the colour may
// stand only in the last; a colour in an earlier layer refuses the whole declaration. A position
// with one part gets 50% on the other axis. "fixed" is accepted but leaves no entry. The
// gradient's alpha prints as 0.501961, which is 128/255.
TEST(Shorthands, Backgrounds) {
  const expansion cases[] = {
      {"background: url(a.png) no-repeat center / cover red",
       "background-image: url(\"a.png\"); background-repeat: no-repeat; background-color: " RED
       "; background-size: cover; background-position-x: 50%; background-position-y: 50%"},
      {"background: center/50% auto",
       "background-size: 50% auto; background-position-x: 50%; background-position-y: 50%; background-image: "
       "none; background-color: rgba(0, 0, 0, 0); background-repeat: repeat"},
      {"background: center/cover no-repeat",
       "background-repeat: no-repeat; background-size: cover; background-position-x: 50%; "
       "background-position-y: 50%; background-image: none; background-color: rgba(0, 0, 0, 0)"},
      {"background: top right",
       "background-position-x: 100%; background-position-y: 0%; background-image: none; background-color: "
       "rgba(0, 0, 0, 0); background-repeat: repeat; background-size: auto"},
      {"background: none",
       "background-image: none; background-color: rgba(0, 0, 0, 0); background-repeat: repeat; "
       "background-size: auto; background-position-x: 0%; background-position-y: 0%"},
      {"background: #fff",
       "background-color: rgb(255, 255, 255); background-image: none; background-repeat: repeat; "
       "background-size: auto; background-position-x: 0%; background-position-y: 0%"},
      {"background: linear-gradient(to right, rgba(0, 0, 0, 0.5), blue) fixed",
       "background-image: linear-gradient(90deg, rgba(0,0,0,0.501961) 0%, rgba(0,0,255,1) 100%); "
       "background-color: rgba(0, 0, 0, 0); background-repeat: repeat; background-size: auto; "
       "background-position-x: 0%; background-position-y: 0%"},
      // The image's position and repeat come from its own (first) layer, the
      // colour from the last.
      {"background: url(a.png) 10px 20px no-repeat, url(b.png) right green",
       "background-image: url(\"a.png\"); background-color: rgb(0, 128, 0); background-repeat: no-repeat; "
       "background-position-x: 10px; background-position-y: 20px; background-size: auto"},
      {"background: url(a.png) red, url(b.png)", ""},
      {"background: banana", ""},
      {"background: red banana", ""},
      {"background-position: top right", ""},
      {"background-position: 10px", "background-position-x: 10px; background-position-y: 50%"},
      {"background-position: bottom", "background-position-x: 50%; background-position-y: 100%"},
      {"object-position: top right", "object-position-x: 100%; object-position-y: 0%"},
      {"object-position: 1px 2px", "object-position-x: 1px; object-position-y: 2px"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// The array keeps both background-image declarations in source order rather than replacing the
// first. CSS lets the later of two equally ranked declarations win, so the none has to follow the
// url, and it should appear once.
TEST(Shorthands, LaterBackgroundNoneClearsAnEarlierImage) {
  std::string out = expand("background-image: url(a.png); background: none");
  EXPECT_EQ(out.rfind("background-image: none"), out.find("background-image: none"));
  EXPECT_GT(out.find("background-image: none"), out.find("background-image: url"));
}

// Size and family are both required, so "bold" or "16px" alone sets nothing, and an unknown word
// before the size refuses everything. Whatever is left out is reset to normal, including the
// weight and line height. Spaces around the slash make no difference, and the family keeps its
// text and quotes as written.
TEST(Shorthands, Fonts) {
  const expansion cases[] = {
      {"font: italic bold 12px/1.5 Georgia, serif",
       "font-style: italic; font-weight: bold; font-size: 12px; line-height: 1.5; font-family: Georgia, serif; "
       "font-variant: normal"},
      // A bold heading given "font: 16px Arial" is no longer bold.
      {"font: 16px Arial",
       "font-size: 16px; font-family: Arial; font-style: normal; font-variant: normal; font-weight: normal; "
       "line-height: normal"},
      {"font: 700 16px Arial",
       "font-weight: 700; font-size: 16px; font-family: Arial; font-style: normal; font-variant: normal; "
       "line-height: normal"},
      {"font: 1000 16px Arial",
       "font-size: 16px; font-family: Arial; font-style: normal; font-variant: normal; font-weight: normal; "
       "line-height: normal"},
      {"font: 12px / 2 Verdana",
       "font-size: 12px; line-height: 2; font-family: Verdana; font-style: normal; font-variant: normal; "
       "font-weight: normal"},
      {"font: small-caps large/normal 'Open Sans'",
       "font-variant: small-caps; font-size: 18px; font-family: 'Open Sans'; font-style: normal; font-weight: "
       "normal; line-height: normal"},
      {"font: 12px/ 20px mono",
       "font-size: 12px; line-height: 20px; font-family: mono; font-style: normal; font-variant: normal; "
       "font-weight: normal"},
      {"font: inherit",
       "font-style: inherit; font-variant: inherit; font-weight: inherit; font-size: inherit; line-height: "
       "inherit; font-family: inherit"},
      {"font: bold", ""},
      {"font: 16px", ""},
      {"font: wobbly 16px Arial", ""},
      {"font: 12px/abc Arial", ""},
  };
  check(cases, G_N_ELEMENTS(cases));
}

TEST(Shorthands, CssWideKeywordsShareOneValue) {
  GArray *array = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
  g_array_set_clear_func(array, decl_clear);
  const char *text = "font: inherit";
  // The end is computed from text before the call is entered, so it stays correct when the parser
  // moves text forward.
  parse_declaration_block(NULL, &text, text + strlen(text), array, NULL);
  // Stops the test on a mismatch, because the lines below index into the array without a further
  // check.
  ASSERT_EQ(array->len, 6u);
  // A borrowed pointer: no reference is taken, as that would change the count checked below. It
  // must not be used after the array is freed.
  kx_css_value *first = g_array_index(array, kx_css_decl, 0).value;
  for (guint i = 1; i < array->len; i++)
    EXPECT_EQ(g_array_index(array, kx_css_decl, i).value, first);
  // Six declarations hold the value and the expected count is 5, so refs counts the holders beyond
  // the first. Code that shares a value takes one reference for each extra declaration, to match
  // the one released as each is cleared.
  EXPECT_EQ(first->refs, 5);
  g_array_free(array, TRUE);
}

// A lone number is the grow factor and makes the basis 0, while a lone length or percentage is the
// basis with grow 1. Numbers print with six significant digits, so 0.1234567 becomes 0.123457. A
// CSS-wide keyword is valid only as the entire value, hence "1 inherit" is refused. In
// grid-template each quoted row may be followed by its height, so 'a a' 40px 'b c' 1fr yields the
// rows 40px 1fr; repeat(2, 50px) is written out as two tracks.
TEST(Shorthands, FlexGridAndColumns) {
  const expansion cases[] = {
      {"flex: 1", "flex-grow: 1; flex-shrink: 1; flex-basis: 0"},
      {"flex: 2 3", "flex-grow: 2; flex-shrink: 3; flex-basis: 0"},
      {"flex: auto", "flex-grow: 1; flex-shrink: 1; flex-basis: auto"},
      {"flex: none", "flex-grow: 0; flex-shrink: 0; flex-basis: auto"},
      {"flex: 1 30%", "flex-grow: 1; flex-shrink: 1; flex-basis: 30%"},
      {"flex: 30%", "flex-grow: 1; flex-shrink: 1; flex-basis: 30%"},
      {"flex: 0.1234567", "flex-grow: 0.123457; flex-shrink: 1; flex-basis: 0"},
      {"flex: 1 2 3", "flex-grow: 1; flex-shrink: 2; flex-basis: 3"},
      {"flex: grow", ""},
      {"flex: 1 1 calc(100% - 20px)", "flex-grow: 1; flex-shrink: 1; flex-basis: calc(-20px + 100%)"},
      {"flex: 1 inherit", ""},
      {"flex-flow: column wrap", "flex-direction: column; flex-wrap: wrap"},
      {"flex-flow: wrap-reverse", "flex-wrap: wrap-reverse; flex-direction: row"},
      {"flex-flow: sideways", ""},
      {"grid-template: 'a a' 40px 'b c' 1fr / 1fr 2fr",
       "grid-template-areas: \"a a\" \"b c\"; grid-template-rows: 40px 1fr; grid-template-columns: 1fr 2fr"},
      {"grid: 100px 1fr / repeat(2, 50px)",
       "grid-template-rows: 100px 1fr; grid-template-columns: 50px 50px; grid-template-areas: none"},
      {"grid-template: none", "grid-template-rows: none; grid-template-areas: none; grid-template-columns: none"},
      {"columns: 3 200px", "column-count: 3; column-width: 200px"},
      {"columns: auto 12em", "column-width: 12em; column-count: auto"},
      {"columns: three", ""},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// The text-decoration name serves as shorthand and as the longhand for the lines, so "red" alone
// still emits it, as none. A thickness and a list image are accepted without leaving an entry;
// with only an image and a position, the marker type falls back to disc. The text-wrap forms are
// stored as white-space values.
TEST(Shorthands, TextListsAndContainers) {
  const expansion cases[] = {
      {"text-decoration: underline wavy red",
       "text-decoration-style: wavy; text-decoration-color: " RED "; text-decoration: underline"},
      {"text-decoration: red", "text-decoration-color: " RED "; text-decoration: none; text-decoration-style: solid"},
      {"text-decoration: none",
       "text-decoration: none; text-decoration-style: solid; text-decoration-color: currentcolor"},
      {"text-decoration: underline overline 2px",
       "text-decoration: underline overline; text-decoration-style: solid; text-decoration-color: currentcolor"},
      {"text-decoration: squiggle", ""},
      {"list-style: square inside", "list-style-type: square; list-style-position: inside"},
      {"list-style: none", "list-style-type: none; list-style-position: outside"},
      {"list-style: url(m.png) outside", "list-style-position: outside; list-style-type: disc"},
      {"list-style: 12", ""},
      {"text-wrap: balance", "white-space: normal"},
      {"text-wrap: NOWRAP", "white-space: nowrap"},
      {"text-wrap-mode: wrap", "white-space: normal"},
      {"text-wrap: auto", ""},
      {"container: sidebar / inline-size", "container-name: sidebar; container-type: inline-size"},
      {"container: main", "container-name: main; container-type: normal"},
      {"container: main / sideways", ""},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Very long values must still expand. Each of the 100000 image layers ends in a comma, so the
// colour forms a final layer of its own, the one place where it is allowed; finding it shows that
// the parser reached the end of about 1.2 MB of text.
TEST(Shorthands, HostileValues) {
  std::string many = "background:";
  for (int i = 0; i < 100000; i++)
    many += " url(a.png),";
  many += " red";
  std::string out = expand(many);
  EXPECT_NE(out.find("background-color: " RED), std::string::npos);

  // A single family name of 100000 letters; only the size is checked, so a failure does not depend
  // on how the name is stored.
  std::string font = "font: 12px " + std::string(100000, 'a');
  EXPECT_NE(expand(font).find("font-size: 12px"), std::string::npos);

  std::string words = "margin:";
  for (int i = 0; i < 100000; i++)
    words += " 1px";
  EXPECT_EQ(expand(words), "margin-top: 1px; margin-right: 1px; margin-bottom: 1px; margin-left: 1px");
}

}  // namespace
