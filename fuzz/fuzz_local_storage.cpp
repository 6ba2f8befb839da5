// Local-storage files as a crash, a full disk or another program may leave
// them: the bytes become the file of the origin https://fuzz.test (with an
// odd first byte after a "[meta]" and "[storage]" head, so that mutations
// reach the item lines), which a page of that origin loads as its document
// is installed; the page reads every item through localStorage, stores one
// more, and the items are written behind and loaded again by the next page
// of the origin.
//
// Checks: the items loaded again are items the page had, with the same
// values, and hold the ones it stored (one with a key and a value made of
// the input's first bytes, whatever they are: a key-file line cannot hold
// most of them); a file the browser wrote itself loads back exactly.
#include <algorithm>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"
#include "webapi/kx_webapi.h"

static const char kOther[] = "http://other.fuzz.test/";
static const char kPage[] = "https://fuzz.test/page";
static kx_fuzz_js_page g_page;
static std::string g_path;

typedef std::map<std::string, std::string> items;

static void fail(const char *what) {
  fprintf(stderr, "local_storage: %s\n", what);
  abort();
}

static items current(void) {
  items out;
  const kx_storage_area *area = g_page.js->local_storage;
  for (uint32_t i = 0; i < kx_storage_area_length(area); i++) {
    size_t key_len = 0, value_len = 0;
    const char *key = kx_storage_area_key(area, i, &key_len);
    const char *value = kx_storage_area_lookup(area, key, key_len, &value_len);
    if (!value) fail("an item's key finds no value");
    out[std::string(key, key_len)] = std::string(value, value_len);
  }
  return out;
}

// The next page of the origin: the items are written behind when changed,
// then loaded from the file.
static items reload(void) {
  kx_storage_flush(g_page.js);
  kx_storage_load_for_url(g_page.js, kOther);
  kx_storage_load_for_url(g_page.js, kPage);
  return current();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_webapi_init();
  if (!kx_fuzz_js_page_open(&g_page, "<p>x</p>", kOther, 0)) abort();
  char *path = kx_storage_path_for_origin("https://fuzz.test");
  if (!path) abort();
  g_path = path;
  g_free(path);
  return 0;
}

// A damaged file is copied beside it before it is written over, under the
// first free name of a hundred; once all are taken the browser keeps the
// damaged file and the page's items stay in memory. Each input starts with
// none kept, as a profile that met damage once would.
static void remove_kept_copies(void) {
  for (int i = 1; i <= 100; i++) {
    std::string name = g_path + ".damaged";
    if (i > 1) name += "." + std::to_string(i);
    if (g_unlink(name.c_str()) != 0 && i > 1) break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  remove_kept_copies();
  std::string file;
  if (data[0] & 1) file = "[meta]\norigin=https://fuzz.test\n\n[storage]\n";
  file.append((const char *)data + 1, size - 1);
  kx_storage_load_for_url(g_page.js, kOther);
  if (!kx_fuzz_write_file(g_path, file.data(), file.size())) abort();
  kx_storage_load_for_url(g_page.js, kPage);
  items loaded = current();
  // The page reads every item.
  kx_fuzz_js_run(&g_page,
                 "try{for(var i=0;i<localStorage.length;i++){var k=localStorage.key(i);"
                 "localStorage.getItem(k);localStorage[k]}Object.keys(localStorage);"
                 "JSON.stringify(localStorage)}catch(e){String(e)}"
                 "localStorage.setItem('fuzz-stored','a value\\n with  blanks ')");
  // An item of any bytes, as the area holds it (the input's first bytes as
  // its key, the same reversed as its value).
  std::string odd_key((const char *)data + 1, std::min<size_t>(size - 1, 24));
  std::string odd_value(odd_key.rbegin(), odd_key.rend());
  if (odd_key != "fuzz-stored" && odd_key != "fuzz-second" &&
      kx_storage_area_put(g_page.js->local_storage, odd_key.data(), odd_key.size(),
                          odd_value.data(), odd_value.size()) >= 0) {
    g_page.js->ls_dirty = 1;
    loaded[odd_key] = odd_value;
  }
  items again = reload();
  loaded["fuzz-stored"] = "a value\n with  blanks ";
  for (const auto &item : again) {
    auto had = loaded.find(item.first);
    if (had == loaded.end()) fail("an item was loaded that the page never had");
    if (had->second != item.second) fail("an item came back with another value");
  }
  if (!again.count("fuzz-stored")) fail("the item the page stored was lost");
  if (loaded.count(odd_key) && (!again.count(odd_key) || again[odd_key] != loaded[odd_key]))
    fail("an item of any bytes did not come back as it was");
  // What the browser wrote itself loads back whole.
  kx_fuzz_js_run(&g_page, "localStorage.setItem('fuzz-second','2')");
  again["fuzz-second"] = "2";
  if (reload() != again) fail("a file the browser wrote did not load back whole");
  return 0;
}
