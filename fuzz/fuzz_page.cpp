// One page as the browser shows a response: the bytes after the first are
// the response body, decoded as a tab decodes it (byte-order mark, damaged
// UTF-8, legacy charsets), parsed, and laid out through the page pipeline a
// tab and the headless runner share (the page's kept sheets collect its
// style elements and linked sheets, the page's style record takes the
// viewport), painted, laid out again with the style table kept, and once
// more after the window was resized. Nothing is fetched: the linked sheet
// "fuzz.css" is answered with rules that bring the layout modes in, other
// links and imports are refused, web fonts stay unloaded. The first byte
// chooses the two viewport widths.
//
// Checks: the decoded body is UTF-8; laying the unchanged page out again
// parses no sheet again, and with the kept style table gives the same box
// tree as the first layout.
#include <cairo.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "headless/headless_internal.h"
#include "headless/kx_headless.h"
#include "render/kx_render.h"

static const char kBase[] = "https://fuzz.test/page.html";
static const char kSheetUrl[] = "https://fuzz.test/fuzz.css";

// Rules that bring the layout modes in whatever the page writes.
static const char kSheet[] =
    ".f, nav, header { display: flex; flex-wrap: wrap; gap: 4px } .f > * { flex: 1 1 30% }\n"
    ".g, main { display: grid; grid-template-columns: repeat(3, 1fr) 40px; grid-auto-rows: minmax(10px, auto) }\n"
    "table { border-collapse: collapse } td, th { border: 1px solid; padding: 2px }\n"
    "section { columns: 2; column-gap: 8px } aside { float: left; width: 30% }\n"
    "footer { position: absolute; bottom: 0; right: 0 } .s { position: sticky; top: 0 }\n"
    "article { container-type: inline-size } @container (min-width: 100px) { p { color: red } }\n"
    "li::marker { content: counter(list-item) '. ' } q::before { content: open-quote }\n"
    "em { transform: rotate(10deg) scale(1.5); opacity: .5; box-shadow: 2px 2px 4px #0008 }\n"
    "b { background: linear-gradient(45deg, red, blue); border-radius: 4px; filter: blur(1px) }\n"
    "@media (max-width: 400px) { body { font-size: 12px; writing-mode: vertical-rl } }\n";

static GBytes *g_sheet = NULL;

static void fail(const char *what) {
  fprintf(stderr, "page: %s\n", what);
  abort();
}

// Nothing is fetched: web fonts the page names stay unloaded, and no import
// or linked sheet but the one answered is asked for.
static int no_fonts(const char *, void *) { return 0; }
static int only_answered(const char *url, void *) { return strcmp(url, kSheetUrl) != 0; }

static void paint(kx_box *root, const kx_style_env *env, int width) {
  if (!root) return;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 240);
  cairo_t *cr = cairo_create(surface);
  kx_paint_inputs inputs = {};
  inputs.style_env = env;
  inputs.search = "a";
  kx_paint(cr, root, &inputs);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

static std::string dump(const kx_box *root) {
  GString *out = g_string_new(NULL);
  if (root) headless_dump_layout(root, 0, out);
  std::string text(out->str, out->len);
  g_string_free(out, TRUE);
  return text;
}

static void free_sheet(void) { g_bytes_unref(g_sheet); }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  g_setenv("FONTCONFIG_FILE", KX_FUZZ_FONTCONFIG, FALSE);
  g_sheet = g_bytes_new_static(kSheet, sizeof kSheet - 1);
  atexit(free_sheet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  static const int kWidths[] = {320, 800, 100, 1};
  int width = kWidths[data[0] % 4];
  int resized = kWidths[(data[0] >> 2) % 4];
  char *text = kx_html_decode_body((const char *)data + 1, size - 1);
  if (!text || !g_utf8_validate(text, -1, NULL)) fail("the decoded body is not UTF-8");
  kx_node *doc = kx_html_parse(text, -1);
  g_free(text);
  if (!doc) return 0;

  kx_style_env env;
  kx_style_env_init(&env);
  kx_engine_sheets *kept = kx_engine_sheets_new();
  kx_sheet_hooks hooks = {};
  hooks.blocked = only_answered;
  kx_engine_sheets_set_hooks(kept, &hooks);
  kx_engine_sheets_take_answers(kept);
  kx_engine_sheets_hand_in(kept, kSheetUrl, g_sheet);

  kx_page_relayout page = {};
  page.document = doc;
  page.base_url = kBase;
  page.viewport_width = width;
  page.viewport_height = 240;
  page.sheets = kept;
  page.style_env = &env;
  page.font_allowed = no_fonts;
  kx_engine_cascade_key key = {};
  page.key_out = &key;
  kx_box *root = NULL;
  GHashTable *styles = kx_engine_relayout(&page, &root);
  paint(root, &env, width);
  std::string first = dump(root);
  int64_t parses = kx_engine_sheets_parse_count(kept);

  // The unchanged page again, handed the style table it was laid out with
  // (a relayout does so unless container queries may have styled it).
  kx_box_free(root);
  root = NULL;
  kx_engine_cascade_key given_key = key;
  page.given = key.containers ? NULL : styles;
  page.given_key = &given_key;
  if (key.containers && styles) g_hash_table_destroy(styles);
  styles = kx_engine_relayout(&page, &root);
  if (kx_engine_sheets_parse_count(kept) != parses) fail("the unchanged page's sheets were parsed again");
  if (dump(root) != first) fail("the kept style table lays the page out differently");
  paint(root, &env, width);

  // The window resized.
  kx_box_free(root);
  root = NULL;
  if (styles) g_hash_table_destroy(styles);
  page.given = NULL;
  page.given_key = NULL;
  page.viewport_width = resized;
  styles = kx_engine_relayout(&page, &root);
  paint(root, &env, resized);

  kx_box_free(root);
  if (styles) g_hash_table_destroy(styles);
  kx_engine_sheets_free(kept);
  kx_node_free(doc);
  kx_style_env_clear(&env);
  return 0;
}
