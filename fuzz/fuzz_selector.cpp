// Selectors: the bytes up to the first NUL are a selector list, the rest
// (when present) the HTML of the document it is matched against; every
// member is matched against every element, with :scope on the body.
#include <string>

#include "fuzz/fuzz_support.h"
#include "style/kx_style.h"

static const char kDoc[] =
    "<!doctype html><html lang=en><body><div id=a class='x y' data-k=v><p id=b>text <span>more</span>"
    "</p><ul><li>one<li class=x>two<li>three</ul><input type=checkbox checked><input required>"
    "<a href=#t id=t>link</a><svg><circle r=1 /></svg><template><i>t</i></template></div>"
    "<dialog open><p dir=rtl>d</dialog></body></html>";

static void match_all(const kx_style_env *env, const kx_css_selector *sel, kx_node *node,
                      int depth) {
  if (depth > 300) return;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT) continue;
    kx_css_selector_matches(env, sel, c);
    match_all(env, sel, c, depth + 1);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string all((const char *)data, size);
  size_t cut = all.find('\0');
  std::string selector = all.substr(0, cut);
  std::string html = cut == std::string::npos ? std::string(kDoc) : all.substr(cut + 1);

  kx_css_selector_list *list = kx_css_parse_selector_list(selector.c_str());
  kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
  if (doc) {
    kx_style_env env;
    kx_style_env_init(&env);
    kx_css_set_match_scope(&env, kx_node_find_first_element(doc, "body"));
    kx_style_env_set_target_fragment(&env, "t");
    uint32_t count = kx_css_selector_list_count(list);
    for (uint32_t i = 0; i < count && i < 64; i++)
      match_all(&env, kx_css_selector_list_at(list, i), doc, 0);
    kx_style_env_clear(&env);
    kx_node_free(doc);
  }
  kx_css_selector_list_free(list);
  return 0;
}
