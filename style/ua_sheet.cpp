// The built-in user-agent sheet: the defaults every page starts from
// (display types, margins of headings and paragraphs, table parts, form
// controls, elements that are never rendered). The cascade puts it before
// the page's sheets with user-agent origin.
//
// State the engine keeps on nodes is tested with engine-only pseudo-classes
// (style/selector.h), which only this sheet may use: :-kx-frame-loaded is
// an iframe showing its document. The popover code's state is
// :popover-open.
#include "style/ua.h"

#include "style/selector.h"
#include "style/sheet.h"

// Supplies the engine's default styling as CSS text and hands it out as one shared parsed sheet:
// the text and its length feed a parse on the first request, and a static pointer serves later
// requests. Rule order matters inside the text. The table[border="0"] cell rules have the same
// specificity as the table[border] cell rules, so they remove the borders only because they come
// later; button likewise ends as inline-block through its later rule. Both iframe display rules
// are !important, so the :-kx-frame-loaded one wins by its extra pseudo-class. Heading margins
// scale with the heading's own font: h1 at 16px becomes 32px, with margins of 21.44px.
const char kx_ua_css[] = R"KXUA(html, body { display: block; }
html { color: #1a1a1a; font-family: system-ui, sans-serif; font-size: 16px; line-height: normal; }
body { margin: 8px; }
div, p, section, article, header, footer, nav, main, aside, ul, ol, li, dl, dt, dd, blockquote, pre, address, hr, form, fieldset, figure, figcaption, center, legend, search, hgroup { display: block; }
address { font-style: italic; }
fieldset { margin: 0.5em 8px; padding: 0.35em 8px 0.6em; border-top-width: 1px; border-right-width: 1px; border-bottom-width: 1px; border-left-width: 1px; border-top-style: solid; border-right-style: solid; border-bottom-style: solid; border-left-style: solid; border-top-color: #a0a0a0; border-right-color: #a0a0a0; border-bottom-color: #a0a0a0; border-left-color: #a0a0a0; }
legend { padding: 0 4px; font-weight: bold; }
center { text-align: center; }
h1, h2, h3, h4, h5, h6 { display: block; font-weight: bold; font-family: sans-serif; line-height: 1.2; }
span, a, b, i, em, strong, code, small, big, u, s, del, ins, mark, tt, kbd, samp, var, cite, dfn, abbr, acronym, sub, sup, q, time, bdi, bdo, ruby, rb, rt, output, button, label { display: inline; }
var { font-style: italic; }
bdo { unicode-bidi: bidi-override; }
rt { font-size: 0.7em; }
abbr[title], acronym[title] { text-decoration: underline dotted; cursor: help; }
rp, datalist { display: none; }
menu { display: block; padding-left: 32px; margin: 0.6em 0; }
h1 { font-size: 2.0em; margin: 0.67em 0; }
h2 { font-size: 1.5em; margin: 0.83em 0; }
h3 { font-size: 1.17em; margin: 1.00em 0; }
h4 { font-size: 1.0em; margin: 1.33em 0; }
h5 { font-size: 0.83em; margin: 1.67em 0; }
h6 { font-size: 0.67em; margin: 2.33em 0; }
p { margin: 1em 0; }
address { color: #555; }
blockquote { margin: 1em 24px; border-left-width: 4px; border-left-style: solid; border-left-color: #dddddd; padding-left: 12px; }
hr { margin: 12px 0; height: 1px; background-color: #888888; }
ul, ol { padding-left: 40px; margin: 1em 0; }
li { margin: 2px 0; }
dl { margin: 0.6em 0; }
dt { font-weight: bold; }
dd { margin-left: 24px; }
dl > dt { margin-top: 0.3em; }
a:link, a:visited { color: #0645ad; text-decoration: underline; }
b, strong { font-weight: bold; }
i, em, cite, dfn { font-style: italic; }
ins { color: #006400; }
del, s, strike { color: #8b0000; }
big { font-size: 1.17em; }
code, pre, kbd, samp, tt { font-family: monospace; }
code, kbd, samp { white-space: pre-wrap; }
pre { margin: 0.9em 0; padding: 6px; background-color: #f4f4f4; line-height: 1.4; white-space: pre; }
textarea { white-space: pre-wrap; }
code { background-color: #f4f4f4; padding: 1px 4px; font-size: 0.93em; }
samp { background-color: #f4f4f4; padding: 1px 4px; }
kbd { background-color: #eeeeee; padding: 1px 4px; font-size: 0.9em; border-top-width: 1px; border-right-width: 1px; border-bottom-width: 1px; border-left-width: 1px; border-top-style: solid; border-right-style: solid; border-bottom-style: solid; border-left-style: solid; border-top-color: #aaaaaa; border-right-color: #aaaaaa; border-bottom-color: #aaaaaa; border-left-color: #aaaaaa; }
mark { background-color: #ffff00; color: #000000; }
small { font-size: 0.85em; }
sub, sup { font-size: 0.75em; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
caption { display: table-caption; font-weight: bold; padding-bottom: 4px; text-align: center; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
colgroup { display: table-column-group; }
col { display: table-column; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; padding: 1px; text-align: left; vertical-align: inherit; }
th { font-weight: bold; text-align: center; background-color: #f0f0f0; }
table[border] td, table[border] th { border-top-width: 1px; border-right-width: 1px; border-bottom-width: 1px; border-left-width: 1px; border-top-style: solid; border-right-style: solid; border-bottom-style: solid; border-left-style: solid; border-top-color: #888888; border-right-color: #888888; border-bottom-color: #888888; border-left-color: #888888; }
table[border="0"], table[border="0"] td, table[border="0"] th { border-top-width: 0; border-right-width: 0; border-bottom-width: 0; border-left-width: 0; }
img { display: inline; max-width: 100%; }
figure { margin: 0.6em 24px; }
figcaption { font-style: italic; font-size: 0.9em; text-align: center; }
button { display: inline-block; padding: 4px 12px; background-color: #e6e6e6; border-top-width: 1px; border-right-width: 1px; border-bottom-width: 1px; border-left-width: 1px; border-top-style: solid; border-right-style: solid; border-bottom-style: solid; border-left-style: solid; border-top-color: #b8b8b8; border-right-color: #b8b8b8; border-bottom-color: #b8b8b8; border-left-color: #b8b8b8; }
button, input, select, textarea { color: #1a1a1a; }
input, textarea, select { padding: 0; background-color: transparent; border-top-width: 0; border-right-width: 0; border-bottom-width: 0; border-left-width: 0; }
head, script, style, title, meta, link, noscript { display: none; }
input[type="hidden"] { display: none; }
video { display: block; }
canvas { display: block; }
iframe, frame, frameset, object, embed { display: none !important; }
iframe:-kx-frame-loaded { display: block !important; overflow: hidden; }
audio, source, track, param { display: none; }
audio[controls] { display: inline-block; }
svg { display: inline-block; }
noframes, frame, frameset, applet, basefont, marquee, noembed, isindex, xmp, plaintext { display: none; }
details, summary { display: block; }
details > summary:first-of-type { display: list-item; list-style: disclosure-closed inside; }
details[open] > summary:first-of-type { list-style-type: disclosure-open; }
details p, details div, details ul, details ol, details pre, details blockquote, details table, details section, details article, details h1, details h2, details h3, details h4, details h5, details h6, details figure, details dl, details address { margin-left: 16px; }
dialog { display: none; }
dialog[open] { display: block; margin: auto; padding: 16px; border: 1px solid #888; }
summary { font-weight: bold; cursor: pointer; }
picture { display: inline; }
[hidden] { display: none; }
[popover]:not(:popover-open) { display: none; }
template { display: none; }
)KXUA";

// The size of the array counts the NUL that ends the literal, hence the minus one: a text of "ab"
// has size 3 and length 2. This works only where kx_ua_css is visible as an array with its
// initializer; on a pointer, sizeof would give the pointer's own size. A namespace-level const is
// private to its source file in C++ by default, so the extern declarations in style/ua.h must be
// included before both definitions for other files to link to them.
const gsize kx_ua_css_length = sizeof kx_ua_css - 1;

// A process-wide cache, parsed on first use and kept for the life of the
// process: the built-in sheet reads no page input (it has no viewport units,
// so it is parsed with the defaults, and its media rules are decided per
// pass). Threading: made and read by the thread that runs style passes (the
// main thread); no lock.
static kx_stylesheet *g_ua_sheet = NULL;

// Parses lazily: the first call pays for reading the whole text, and later ones cost a test and a
// load. The null test and the store are two separate steps, which is why calls have to stay on one
// thread. The pointer handed out is the cached object itself and not a copy, so a change made
// through it would show in the styles of every page and would last until the process ends.
kx_stylesheet *kx_css_ua_sheet(void) {
  // Handed to the parser by address. Static storage keeps that address valid after this function
  // returns, whether or not the parsed sheet holds on to it, and const lets one copy serve the
  // whole process.
  static const css_engine_names names = {1, 0};
  // NULL doubles as the mark for "not parsed yet", so no separate flag is needed, and a parse that
  // gave NULL would be tried again on the next call. The length is cast because it is kept
  // unsigned while the parser is given a signed one; the text is a few kilobytes, far below the
  // point where the cast could change the value.
  if (!g_ua_sheet)
    g_ua_sheet = css_stylesheet_parse_engine(NULL, kx_ua_css, (gssize)kx_ua_css_length, &names);
  // Successive calls give the same address, so callers may compare pointers to recognise the
  // built-in sheet.
  return g_ua_sheet;
}
