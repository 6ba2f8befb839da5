// One page: the bytes are parsed as HTML, styled with a small built-in sheet
// set and the page's own style elements, laid out at a viewport chosen by
// the first byte and painted into an image surface.
#include <cairo.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "render/kx_render.h"

// Rules that bring the layout modes in whatever the page writes.
static const char *const kSheets[] = {
    ".f, nav, header { display: flex; flex-wrap: wrap; gap: 4px } .f > * { flex: 1 1 30% }\n"
    ".g, main { display: grid; grid-template-columns: repeat(3, 1fr) 40px; grid-auto-rows: minmax(10px, auto) }\n"
    "table { border-collapse: collapse } td, th { border: 1px solid; padding: 2px }\n",
    "section { columns: 2; column-gap: 8px } aside { float: left; width: 30% }\n"
    "footer { position: absolute; bottom: 0; right: 0 } .s { position: sticky; top: 0 }\n"
    "article { container-type: inline-size } @container (min-width: 100px) { p { color: red } }\n",
    "li::marker { content: counter(list-item) '. ' } q::before { content: open-quote }\n"
    "em { transform: rotate(10deg) scale(1.5); opacity: .5; box-shadow: 2px 2px 4px #0008 }\n"
    "b { background: linear-gradient(45deg, red, blue); border-radius: 4px; filter: blur(1px) }\n"
    "@media (max-width: 400px) { body { font-size: 12px; writing-mode: vertical-rl } }\n",
};

static std::vector<kx_stylesheet *> g_builtin;

static void collect_sheets(kx_style_env *env, kx_node *node, std::vector<kx_stylesheet *> &out,
                           int depth) {
  if (depth > 256) return;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT) continue;
    if (c->tag_id == KX_TAG_STYLE) {
      kx_stylesheet *sheet = kx_css_stylesheet_from_style_element(env, c);
      if (sheet) out.push_back(sheet);
    } else {
      collect_sheets(env, c, out, depth + 1);
    }
  }
}

// Nothing is fetched: web fonts the page names stay unloaded.
static int no_fonts(const char *, void *) { return 0; }

static void free_builtin(void) {
  for (kx_stylesheet *sheet : g_builtin) kx_css_stylesheet_free(sheet);
  g_builtin.clear();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  g_setenv("FONTCONFIG_FILE", KX_FUZZ_FONTCONFIG, FALSE);
  for (const char *text : kSheets) g_builtin.push_back(kx_css_stylesheet_parse(NULL, text, -1));
  atexit(free_builtin);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  static const int kWidths[] = {320, 800, 100, 1};
  int width = kWidths[data[0] % 4];
  int height = 240;
  kx_style_env env;
  kx_style_env_init(&env);
  kx_style_env_set_viewport(&env, width, height);
  kx_node *doc = kx_html_parse((const char *)data + 1, (gssize)(size - 1));
  if (doc) {
    std::vector<kx_stylesheet *> sheets = g_builtin;
    size_t own = sheets.size();
    collect_sheets(&env, doc, sheets, 0);
    kx_render_input input = {};
    input.document = doc;
    input.sheets = sheets.data();
    input.sheet_count = (uint32_t)sheets.size();
    input.viewport_width = width;
    input.viewport_height = height;
    input.text_zoom = 1;
    input.style_env = &env;
    input.base_url = "https://fuzz.test/page.html";
    input.font_allowed = no_fonts;
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&input, &root);
    if (root) {
      cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
      cairo_t *cr = cairo_create(surface);
      kx_paint_inputs paint = {};
      paint.style_env = &env;
      paint.search = "a";
      kx_paint(cr, root, &paint);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
    kx_box_free(root);
    if (styles) g_hash_table_destroy(styles);
    for (size_t i = own; i < sheets.size(); i++) kx_css_stylesheet_free(sheets[i]);
    kx_node_free(doc);
  }
  kx_style_env_clear(&env);
  return 0;
}
