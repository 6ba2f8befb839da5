// Style sheets and inline style: the bytes up to the first NUL are a sheet,
// the rest a style attribute. The sheet is parsed and computed over a small
// document whose elements carry the style attribute; the attribute text
// also goes through the inline-style editor and the value parsers, and
// every computed value is serialised.
#include <string>

#include "fuzz/fuzz_support.h"
#include "style/kx_style.h"

static const char kDoc[] =
    "<!doctype html><html><body><div id=a class='x y'><p id=b>text <span id=c>more</span></p>"
    "<ul><li id=d>one<li>two</ul><table><tr><td id=e>cell</table></div>"
    "<section id=f><input id=g value=v><a id=h href=#t>link</a></section></body></html>";

static void serialise_all(const kx_style *style, int depth) {
  if (!style || depth > 2) return;
  for (int i = 0; i < KX_PROP_COUNT; i++) {
    char *text = kx_css_value_serialize(style->values[i]);
    g_free(text);
  }
  for (int p = 1; p <= 8; p++) serialise_all(kx_style_pseudo(style, p), depth + 1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 128 * 1024) return 0;
  std::string all((const char *)data, size);
  size_t cut = all.find('\0');
  std::string sheet_text = all.substr(0, cut);
  std::string inline_text = cut == std::string::npos ? "" : all.substr(cut + 1);
  // The attribute is NUL-terminated text in the tree.
  inline_text = inline_text.substr(0, inline_text.find('\0'));

  kx_style_env env;
  kx_style_env_init(&env);
  kx_style_env_set_viewport(&env, 640, 480);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&env, sheet_text.data(), (gssize)sheet_text.size());
  kx_css_stylesheet_resolve_urls(sheet, "https://fuzz.test/a/b.css");
  for (uint32_t i = 0; i < kx_css_stylesheet_font_face_count(sheet); i++) {
    const char *family = NULL, *src = NULL;
    kx_css_stylesheet_font_face(&env, sheet, i, &family, &src);
  }
  for (uint32_t i = 0; i < kx_css_stylesheet_import_count(sheet); i++) {
    const char *url = NULL, *layer = NULL, *media = NULL;
    kx_css_stylesheet_import(sheet, i, &url, &layer, &media);
  }
  kx_stylesheet *scoped =
      kx_css_stylesheet_parse_scoped(&env, sheet_text.data(), (gssize)sheet_text.size(), "7");

  kx_node *doc = kx_html_parse(kDoc, -1);
  for (const char *id : {"a", "c", "e", "g"})
    kx_element_set_attr(kx_node_find_by_id(doc, id), "style", inline_text.c_str());
  kx_stylesheet *sheets[] = {sheet, scoped};
  GHashTable *styles = kx_css_compute(&env, doc, sheets, 2);
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, styles);
  while (g_hash_table_iter_next(&iter, &key, &value)) serialise_all((const kx_style *)value, 0);
  g_hash_table_destroy(styles);
  kx_node_free(doc);
  kx_css_stylesheet_free(scoped);
  kx_css_stylesheet_free(sheet);

  const char *text = inline_text.c_str();
  for (const char *name : {"color", "margin-left", "background", "--x", "font", "grid-template-areas"})
    g_free(kx_inline_style_get(text, name));
  g_free(kx_inline_style_set(text, "color", "red"));
  g_free(kx_inline_style_set(text, "width", text));
  g_free(kx_inline_style_set(text, "margin", NULL));
  uint8_t r, g, b, a;
  kx_css_parse_color(text, &r, &g, &b, &a);
  double number;
  kx_css_unit unit;
  parse_length(text, &number, &unit);
  kx_css_value_free(parse_calc_inner(&env, text));
  double px, pct;
  resolve_to_px_pct(&env, text, -1, &px, &pct);
  kx_style_env_clear(&env);
  return 0;
}
