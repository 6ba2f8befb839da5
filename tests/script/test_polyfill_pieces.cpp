// The polyfill bundle inside one script context: the larger families wait
// behind accessors of the global object until a page reads one of their
// names, and document installs into the same context keep or renew those
// accessors of families not loaded yet. Each row runs after the install
// it names, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script/js_page.h"
#include "webapi/kx_webapi.h"

namespace {

// How each of a few family names is held: "get" (waiting), "value"
// (defined) or "none".
const char k_states[] =
    "['Intl','Blob','ReadableStream','TextDecoderStream','indexedDB'].map(function(n){"
    "var d=Object.getOwnPropertyDescriptor(globalThis,n);"
    "return d?(d.get?'get':'value'):'none'}).join(' ')";

struct Row {
  int install;  // rows of install N run after the Nth install
  const char *expr, *expected;
};

TEST(ScriptPolyfillPieces, FamiliesLoadOnFirstUseAcrossInstalls) {
  const Row rows[] = {
      {1, k_states, "get get get get get"},
      {1, "Object.getOwnPropertyNames(globalThis).filter(function(n){"
          "return /^(Intl|Headers|WritableStream|IDBKeyRange)$/.test(n)}).sort().join()",
       "Headers,IDBKeyRange,Intl,WritableStream"},
      {1, "'CompressionStream' in globalThis && !Object.keys(globalThis).includes('Intl')",
       "true"},
      // The locale methods reach the Intl family through the accessor.
      {1, "(1234.5).toLocaleString()", "1,234.5"},
      {1, "typeof Intl + ' ' + new Intl.NumberFormat('en').format(1e6)", "object 1,000,000"},
      // Assigning a name first replaces its accessor and nothing loads; the
      // rest of the family still loads on use.
      {1, "File = 'mine'; File + ' ' + new Blob(['abc']).size + ' ' + File", "mine 3 mine"},
      {1, k_states, "value value get get get"},
      {1, "typeof loadPiece + typeof kxShared + typeof lazyFamily + typeof __kx_idb",
       "undefinedundefinedundefinedundefined"},
      // A second install keeps what was defined and renews the accessors of
      // families not loaded yet, over the new placeholders.
      {2, k_states, "value value get get get"},
      {2, "new ReadableStream().locked + ' ' + typeof new TextDecoderStream().readable",
       "false object"},
      {2, k_states, "value value value value get"},
      // Families loaded before are defined again over the new placeholders.
      {3, k_states, "value value value value get"},
      {3, "typeof indexedDB.open + ' ' + (indexedDB instanceof IDBFactory)", "function true"},
      {3, "new CompressionStream('gzip').writable.locked", "false"},
  };
  kx_webapi_init();  // the text streams stand on TextEncoder and TextDecoder
  kx_test_js page;
  std::vector<kx_node *> docs;
  int installed = 0;
  for (const Row &row : rows) {
    while (installed < row.install) {
      kx_node *doc = kx_html_parse("<p>x</p>", -1);
      docs.push_back(doc);
      kx_js_run_scripts_in_doc(page.js, doc, "https://a.test/");
      installed++;
    }
    EXPECT_EQ(page.eval(row.expr), row.expected) << "install " << row.install << ": " << row.expr;
  }
  for (const std::string &line : page.lines) EXPECT_EQ(line.find("polyfill"), std::string::npos) << line;
  kx_js_free(page.js);
  page.js = nullptr;
  for (kx_node *doc : docs) kx_node_free(doc);
}

// A page that freezes the global object before reading a waiting name gets
// what the name held before (nothing, or the placeholder) instead of a
// loop of accessors, and the family's failure is logged.
TEST(ScriptPolyfillPieces, FrozenGlobalAnswersWithoutTheFamily) {
  kx_test_js page;
  kx_node *doc = kx_html_parse("<p>x</p>", -1);
  kx_js_run_scripts_in_doc(page.js, doc, "https://a.test/");
  EXPECT_EQ(page.eval("Object.freeze(globalThis); typeof Intl + ' ' + typeof Intl + ' ' + "
                      "typeof indexedDB + ' ' + (1).toFixed(1)"),
            "undefined undefined undefined 1.0");
  EXPECT_EQ(page.eval("try { new ReadableStream() } catch (e) { e.message }"),
            "Illegal constructor");
  int logged = 0;
  for (const std::string &line : page.lines)
    if (line.find("polyfill 20_intl.js") != std::string::npos) logged++;
  EXPECT_EQ(logged, 1);
  kx_js_free(page.js);
  page.js = nullptr;
  kx_node_free(doc);
}

}  // namespace
