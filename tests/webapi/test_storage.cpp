// Storage objects (members, items as properties, the quota) and the files
// that keep localStorage items per origin.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/script/js_page.h"
#include "tests/support/line_damage.h"
#include "tests/support/net_home.h"
#include "tests/webapi/storage_files.h"
#include "webapi/kx_webapi.h"

static kx_test_net_home g_home("kx-storage");
static struct webapi_ready {
  webapi_ready() { kx_webapi_init(); }
} g_webapi;

static int file_mode(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

TEST(WebStorage, MembersAndItemsAsProperties) {
  kx_test_js page;
  struct row {
    const char *expr, *expected;
  };
  const row rows[] = {
      {"localStorage instanceof Object && localStorage !== sessionStorage", "true"},
      {"Object.getPrototypeOf(localStorage) === Object.getPrototypeOf(sessionStorage)", "true"},
      {"localStorage.length + ':' + localStorage.getItem('a') + ':' + localStorage.key(0)",
       "0:null:null"},
      {"localStorage.setItem('a', 1); localStorage.setItem('b', null);"
       " localStorage.setItem('a', 'one'); localStorage.length",
       "2"},
      {"localStorage.getItem('a') + localStorage.getItem('b') + typeof localStorage.getItem('b')",
       "onenullstring"},
      {"localStorage.key(0) + localStorage.key(1) + localStorage.key(2) + localStorage.key(-1)",
       "abnullnull"},
      // Items read and write as properties.
      {"localStorage.c = 3; localStorage.getItem('c') === '3' && localStorage.c === '3'",
       "true"},
      {"Object.keys(localStorage).join()", "a,b,c"},
      {"'c' in localStorage && !('zz' in localStorage) && localStorage.zz === undefined", "true"},
      {"delete localStorage.c; localStorage.getItem('c')", "null"},
      {"localStorage['x y'] = {}; localStorage.getItem('x y')", "[object Object]"},
      {"Object.defineProperty(localStorage, 'd', {value: 4}); localStorage.getItem('d')", "4"},
      // Names of the prototype's members keep reading the members.
      {"localStorage.setItem('getItem', 'v'); localStorage.length = 9;"
       " typeof localStorage.getItem + localStorage.getItem('getItem') +"
       " localStorage.getItem('length')",
       "functionv9"},
      {"Object.keys(localStorage).indexOf('getItem')", "-1"},
      // Texts keep NUL characters and any Unicode.
      {"localStorage.setItem('n', 'a\\0b'); localStorage.getItem('n').length", "3"},
      {"localStorage.setItem('\\u00e9\\u{1F600}', 'ok'); localStorage['\\u00e9\\u{1F600}']", "ok"},
      {"localStorage.removeItem('a'); localStorage.removeItem('none'); localStorage.getItem('a')",
       "null"},
      {"sessionStorage.setItem('s', 1); sessionStorage.length + ':' + localStorage.getItem('s')",
       "1:null"},
      {"localStorage.clear(); localStorage.length + ':' + sessionStorage.length", "0:1"},
      {"try { localStorage.getItem.call({}, 'a'); 'no' } catch (e) { e instanceof TypeError }",
       "true"},
  };
  for (const row &r : rows) EXPECT_EQ(page.eval(r.expr), r.expected) << r.expr;
  EXPECT_TRUE(page.lines.empty());
}

TEST(WebStorage, QuotaOfFiveMebibytes) {
  kx_test_js page;
  // Key and value bytes count together: 5 MiB exactly fits.
  EXPECT_EQ(page.eval("var big = 'x'.repeat(5 * 1024 * 1024 - 3);"
                      "localStorage.setItem('big', big); localStorage.getItem('big').length"),
            "5242877");
  EXPECT_EQ(page.eval("try { localStorage.setItem('k', 'v'); 'no' } catch (e) {"
                      " e.name + ':' + e.code + ':' + e.message }"),
            "QuotaExceededError:22:Storage quota exceeded");
  EXPECT_EQ(page.eval("try { localStorage.big = big + 'y'; 'no' } catch (e) { e.name }"),
            "QuotaExceededError");
  // A refused write changes nothing; a shorter value fits again.
  EXPECT_EQ(page.eval("localStorage.getItem('big') === big && localStorage.length"), "1");
  EXPECT_EQ(page.eval("localStorage.setItem('big', 'small'); localStorage.setItem('k', 'v');"
                      " localStorage.length"),
            "2");
  // sessionStorage has its own quota.
  EXPECT_EQ(page.eval("sessionStorage.setItem('big', big); sessionStorage.length"), "1");

  kx_storage_area *area = kx_storage_area_new();
  std::string half(3 * 1024 * 1024, 'h');
  EXPECT_EQ(kx_storage_area_set(area, "a", half.c_str()), 1);
  EXPECT_EQ(kx_storage_area_set(area, "b", half.c_str()), 0);
  EXPECT_EQ(kx_storage_area_length(area), 1u);
  kx_storage_area *copy = kx_storage_area_copy(area);
  kx_storage_area_clear(area);
  EXPECT_EQ(kx_storage_area_length(area), 0u);
  EXPECT_EQ(kx_storage_area_set(area, "b", half.c_str()), 1);
  kx_storage_area_assign(area, copy);
  EXPECT_EQ(kx_storage_area_get(area, "b"), nullptr);
  EXPECT_EQ(kx_storage_area_get(area, "a"), half);
  kx_storage_area_free(copy);
  kx_storage_area_free(area);
}

TEST(WebStorage, ItemsSurviveTheContextInTheirOriginsFile) {
  const char *origin = "https://store.test:8443";
  char *path = kx_storage_path_for_origin(origin);
  ASSERT_NE(path, nullptr);
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, origin, -1);
  char *base = g_path_get_basename(path);
  EXPECT_EQ(std::string(base), std::string(digest) + ".ini");
  EXPECT_EQ(std::string(path).find(g_home.root + "/data/kestrava/localstorage/"), 0u) << path;
  g_free(base);
  g_free(digest);
  EXPECT_EQ(kx_storage_path_for_origin(""), nullptr);

  static const char *const values[] = {
      "plain", "  blanks at both ends  ", "line\nbreak\r\tand tab", "back\\slash \\n",
      "a=b;c [d]", "\xc3\xa9\xe2\x82\xac", "",
  };
  {
    kx_test_js page;
    kx_storage_load_for_url(page.js, "https://store.test:8443/a/page.html?q#f");
    JSValue global = JS_GetGlobalObject(page.js->context);
    JSValue storage = JS_GetPropertyStr(page.js->context, global, "localStorage");
    for (size_t i = 0; i < G_N_ELEMENTS(values); i++) {
      JSValue fn = JS_GetPropertyStr(page.js->context, storage, "setItem");
      JSValue args[2] = {JS_NewString(page.js->context, ("k" + std::to_string(i)).c_str()),
                         JS_NewString(page.js->context, values[i])};
      JS_FreeValue(page.js->context, JS_Call(page.js->context, fn, storage, 2, args));
      JS_FreeValue(page.js->context, args[0]);
      JS_FreeValue(page.js->context, args[1]);
      JS_FreeValue(page.js->context, fn);
    }
    JS_FreeValue(page.js->context, storage);
    JS_FreeValue(page.js->context, global);
    // Keys a key-file line cannot hold are written escaped.
    page.eval("localStorage.setItem('has=equals', 1); localStorage.setItem('[x]', 2);"
              "localStorage.setItem('nul\\0key', 3); localStorage.setItem('lone', '\\ud800');"
              "localStorage.setItem('#hash', 4);");
    EXPECT_EQ(page.js->ls_dirty, 1);
  }  // freeing the context writes the items
  EXPECT_EQ(file_mode(path), 0600);
  char *dir = g_path_get_dirname(path);
  EXPECT_EQ(file_mode(dir), 0700);
  g_free(dir);
  EXPECT_NE(file_text(path).find("origin=https://store.test:8443"), std::string::npos);

  kx_test_js again;
  kx_storage_load_for_url(again.js, "https://store.test:8443/other");
  for (size_t i = 0; i < G_N_ELEMENTS(values); i++) {
    const char *value = kx_storage_area_get(again.js->local_storage,
                                            ("k" + std::to_string(i)).c_str());
    ASSERT_NE(value, nullptr) << i;
    EXPECT_STREQ(value, values[i]) << i;
  }
  EXPECT_EQ(kx_storage_area_length(again.js->local_storage), G_N_ELEMENTS(values) + 5);
  EXPECT_EQ(again.eval("[localStorage.getItem('has=equals'), localStorage.getItem('[x]'),"
                       " localStorage.getItem('nul\\0key'), localStorage.getItem('#hash'),"
                       " localStorage.getItem('lone') === '\\ud800'].join()"),
            "1,2,3,4,true");
  EXPECT_EQ(again.eval("localStorage.key(0) + localStorage.getItem('k0')"), "k0plain");
  EXPECT_TRUE(again.lines.empty()) << again.lines[0];  // the file was read whole

  // Another origin: the old items are written, the new origin starts empty;
  // a URL without an http(s) origin keeps its items in memory only.
  again.eval("localStorage.setItem('k0', 'changed')");
  kx_storage_load_for_url(again.js, "http://other.test/");
  EXPECT_EQ(again.eval("localStorage.length"), "0");
  EXPECT_NE(file_text(path).find("k0=changed"), std::string::npos);
  kx_storage_load_for_url(again.js, "file:///tmp/page.html");
  EXPECT_EQ(again.js->ls_path, nullptr);
  again.eval("localStorage.setItem('mem', 1)");
  kx_storage_flush(again.js);
  EXPECT_EQ(again.eval("localStorage.getItem('mem')"), "1");
  g_free(path);
}

// Every key and value a page can store comes back after a reload, in its
// order: those a key-file line cannot hold are written on escaped lines,
// which GLib's reader never meets in a file without them (the key-file
// lines stay as GLib writes them). A damaged escaped line costs its own
// item only and is named.
TEST(WebStorage, EveryKeyAndValueComesBackAfterAReload) {
  struct Item {
    const char *name;
    std::string key, value;
  } items[] = {
      {"empty key", "", "v"},
      {"equals sign", "=", "v"},
      {"key with =", "a=b", "c=d"},
      {"hash", "#hash", "v"},
      {"group line", "[storage]", "[meta]"},
      {"line feed", "a\nb", "x\ny"},
      {"carriage return", "a\rb", "x\r"},
      {"tab", "a\tb", "\tx"},
      {"surrounding blanks", "  a b  ", "  x  "},
      {"one blank", " ", " "},
      {"NUL", std::string("a\0b", 3), std::string("x\0y", 3)},
      {"backslash escapes", "a\\x41\\s", "\\n\\x00"},
      {"control byte", "a\001b\177", "\x1b[0m"},
      {"brackets", "a[b]", "v"},
      {"semicolon list", "a;b", "x;y;"},
      {"plain", "plain", "plain"},
      {"lone surrogate", "lone", "\xed\xa0\x80"},
      {"empty value", "empty", ""},
  };
  const char *origin = "https://every-key.test";
  char *path = kx_storage_path_for_origin(origin);
  g_unlink(path);
  {
    kx_test_js page;
    kx_storage_load_for_url(page.js, "https://every-key.test/page");
    for (const Item &item : items)
      ASSERT_EQ(kx_storage_area_put(page.js->local_storage, item.key.data(), item.key.size(),
                                    item.value.data(), item.value.size()),
                1)
          << item.name;
    page.js->ls_dirty = 1;
  }  // freeing the context writes the items
  std::string text = file_text(path);
  EXPECT_EQ(text.rfind("[meta]\norigin=https://every-key.test\n\n[storage]\n==v\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nplain=plain\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n=\\s=\\s\n"), std::string::npos) << text;
  // Twice: the file written by the first reload is read by the second.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    kx_test_js page;
    kx_storage_load_for_url(page.js, "https://every-key.test/other");
    EXPECT_TRUE(page.lines.empty()) << page.lines[0];
    ASSERT_EQ(kx_storage_area_length(page.js->local_storage), G_N_ELEMENTS(items));
    for (uint32_t i = 0; i < G_N_ELEMENTS(items); i++) {
      SCOPED_TRACE(items[i].name);
      size_t key_len = 0, value_len = 0;
      const char *key = kx_storage_area_key(page.js->local_storage, i, &key_len);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(std::string(key, key_len), items[i].key);
      const char *value = kx_storage_area_lookup(page.js->local_storage, key, key_len, &value_len);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::string(value, value_len), items[i].value);
    }
    // The page sees them as it stored them.
    EXPECT_EQ(page.eval("localStorage.getItem('a\\0b') === 'x\\0y' && localStorage.getItem('') "
                        "=== 'v' && localStorage.getItem('  a b  ') === '  x  '"),
              "true");
    page.eval("localStorage.setItem('plain', 'plain')");  // unchanged: nothing written
    page.js->ls_dirty = 1;
  }
  // Escaped lines damaged in one place each: their own item goes, named.
  struct Damage {
    const char *name, *from, *to;
    const char *lost;
  } damages[] = {
      {"unknown escape", "=a\\tb=\\tx\n", "=a\\tb=\\qx\n", "a\tb"},
      {"first byte became #", "=a\\tb=", "#a\\tb=", "a\tb"},
      {"raw control byte", "=a\\x01b\\x7f=", "=a\001b\\x7f=", "a\001b\177"},
      {"cut escape", "\\x1b[0m\n", "\\x1\n", "a\001b\177"},
  };
  std::string pristine = file_text(path);
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    std::string b = pristine;
    size_t at = b.find(d.from);
    ASSERT_NE(at, std::string::npos) << b;
    b.replace(at, strlen(d.from), d.to);
    remove_kept_aside(path);
    ASSERT_TRUE(g_file_set_contents(path, b.data(), (gssize)b.size(), nullptr));
    kx_test_js page;
    kx_storage_load_for_url(page.js, "https://every-key.test/other");
    EXPECT_EQ(page.lines.size(), 1u);
    if (!page.lines.empty()) {
      EXPECT_NE(page.lines[0].find("1 line could not be read"), std::string::npos);
    }
    EXPECT_EQ(kx_storage_area_length(page.js->local_storage), G_N_ELEMENTS(items) - 1);
    std::string lost = d.lost;
    EXPECT_EQ(kx_storage_area_lookup(page.js->local_storage, lost.data(), lost.size(), NULL),
              nullptr);
    EXPECT_NE(kx_storage_area_get(page.js->local_storage, "plain"), nullptr);
  }
  remove_kept_aside(path);
  g_free(path);
}

TEST(WebStorage, CorruptFileStartsEmptyAndIsReplaced) {
  char *path = kx_storage_path_for_origin("http://corrupt.test");
  char *dir = g_path_get_dirname(path);
  g_mkdir_with_parents(dir, 0700);
  static const char garbage[] = "\xff\xfe[storage\nno group=\x01\x02\n[[[\n\0\0zz";
  ASSERT_TRUE(g_file_set_contents(path, garbage, sizeof garbage, nullptr));
  kx_test_js page;
  kx_storage_load_for_url(page.js, "http://corrupt.test/");
  EXPECT_EQ(page.eval("localStorage.length"), "0");
  page.eval("localStorage.setItem('fresh', 'yes')");
  kx_storage_flush(page.js);
  EXPECT_EQ(page.js->ls_dirty, 0);
  GKeyFile *file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr));
  gchar *value = g_key_file_get_string(file, "storage", "fresh", nullptr);
  EXPECT_STREQ(value, "yes");
  g_free(value);
  g_key_file_free(file);
  EXPECT_EQ(file_mode(path), 0600);
  g_free(dir);
  g_free(path);
}

// Changes made by a host entry (here a timer) arm one write a second later;
// with local storage off nothing is read or written.
TEST(WebStorage, WriteBehindAndDisabledStorage) {
  char *path = kx_storage_path_for_origin("http://behind.test");
  g_unlink(path);
  kx_test_js page;
  kx_storage_load_for_url(page.js, "http://behind.test/");
  page.eval("setTimeout(function () { localStorage.setItem('t', 'v'); }, 0)");
  int64_t guard = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (page.js->ls_flush_timer == 0 && g_get_monotonic_time() < guard)
    g_main_context_iteration(NULL, TRUE);
  ASSERT_NE(page.js->ls_flush_timer, 0u);
  EXPECT_EQ(file_text(path), "<missing>");
  while (page.js->ls_flush_timer != 0 && g_get_monotonic_time() < guard)
    g_main_context_iteration(NULL, TRUE);
  EXPECT_EQ(page.js->ls_dirty, 0);
  EXPECT_NE(file_text(path).find("t=v"), std::string::npos);

  kx_test_js off;
  off.js->ls_disabled = 1;
  off.eval("localStorage.setItem('gone', 1)");
  kx_storage_load_for_url(off.js, "http://behind.test/");
  EXPECT_EQ(off.eval("localStorage.length"), "0");
  EXPECT_EQ(off.js->ls_path, nullptr);
  g_free(path);
}

// A file that cannot be written keeps the previous file and every item in
// memory, still marked changed: the next write stores them all.
TEST(WebStorage, FailedWriteLosesNothing) {
  char *path = kx_storage_path_for_origin("http://blocked.test");
  g_unlink(path);
  kx_test_js page;
  kx_storage_load_for_url(page.js, "http://blocked.test/");
  page.eval("localStorage.setItem('first', '1')");
  kx_storage_flush(page.js);
  ASSERT_NE(file_text(path).find("first=1"), std::string::npos);

  // A folder in the file's place makes the rename fail.
  std::string blocked = std::string(path) + ".moved";
  ASSERT_EQ(g_rename(path, blocked.c_str()), 0);
  ASSERT_EQ(g_mkdir(path, 0700), 0);
  page.eval("localStorage.setItem('second', '2')");
  kx_storage_flush(page.js);
  EXPECT_EQ(page.js->ls_dirty, 1);
  EXPECT_EQ(page.eval("localStorage.getItem('first') + localStorage.getItem('second')"), "12");

  ASSERT_EQ(g_rmdir(path), 0);
  ASSERT_EQ(g_rename(blocked.c_str(), path), 0);
  kx_storage_flush(page.js);
  EXPECT_EQ(page.js->ls_dirty, 0);
  std::string text = file_text(path);
  EXPECT_NE(text.find("first=1"), std::string::npos) << text;
  EXPECT_NE(text.find("second=2"), std::string::npos) << text;
  g_free(path);
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------


// A file the browser wrote, damaged in one place per case, then read by a
// new page: the items on intact lines read as written, the damaged items are
// absent (never cut short or changed), the console names the damage once,
// the damaged file is kept aside before anything writes over it, and the
// next write keeps every item that was read.
TEST(WebStorage, DamagedFileKeepsItsIntactItemsAndIsKeptAside) {
  const char *origin = "http://damaged-ls.test";
  const int count = 200;
  char *path = kx_storage_path_for_origin(origin);
  std::string pristine = write_items(origin, count);
  ASSERT_NE(pristine.find("[storage]\n"), std::string::npos);
  size_t s50, e50, s51, e51, s52, e52, s150, e150;
  line_of(pristine, 50, &s50, &e50);
  line_of(pristine, 51, &s51, &e51);
  line_of(pristine, 52, &s52, &e52);
  line_of(pristine, 150, &s150, &e150);
  ASSERT_NE(e150, std::string::npos);
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<int> lost;  // the items whose lines were damaged
  };
  std::vector<Case> cases;
  cases.push_back({"intact", pristine, {}});
  {
    std::string b = pristine;
    b[s50 + 4] = '#';  // "k050#value ...": no "="
    cases.push_back({"line without =", b, {50}});
  }
  {
    std::string b = pristine;
    b[s51] = '[';
    cases.push_back({"[ at the start", b, {51}});
  }
  {
    std::string b = pristine;
    b[s51] = '#';  // the line reads as a comment
    cases.push_back({"# at the start", b, {51}});
  }
  {
    std::string b = pristine;
    b[s52 + 9] = '\0';  // inside the value
    cases.push_back({"NUL in a value", b, {52}});
  }
  {
    std::string b = pristine;
    b[s52 + 8] = (char)0xff;
    cases.push_back({"byte that is not UTF-8", b, {52}});
  }
  {
    std::string b = pristine;
    b.insert(s50, "k050x\n");
    cases.push_back({"wrong line", b, {}});
  }
  {
    std::vector<int> gone;
    for (int i = 150; i < count; i++) gone.push_back(i);
    cases.push_back({"cut inside a line", pristine.substr(0, s150 + 9), gone});
  }
  {
    std::string b = pristine;
    size_t group = b.find("[storage]");
    b[group + 3] = '\x01';
    cases.push_back({"damaged group line", b, {}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    remove_kept_aside(path);
    ASSERT_TRUE(g_file_set_contents(path, c.bytes.data(), (gssize)c.bytes.size(), nullptr));
    damage_read got = read_items(origin, count);
    for (int i = 0; i < count; i++) {
      int lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
      EXPECT_EQ(got.values[(size_t)i], lost ? "<absent>" : damage_value(i)) << damage_key(i);
    }
    EXPECT_EQ(got.extra, 0);
    int damaged = c.bytes != pristine;
    EXPECT_EQ(got.reports, damaged);
    std::vector<std::string> aside = kept_aside(path);
    if (damaged) {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(aside[0] == c.bytes) << "the file kept aside differs";
    } else {
      EXPECT_TRUE(aside.empty());
    }
    // A change and its write keep every item that was read.
    {
      kx_test_js page;
      kx_storage_load_for_url(page.js, page_url(origin).c_str());
      page.eval("localStorage.setItem('extra', '1')");
    }
    damage_read again = read_items(origin, count);
    EXPECT_EQ(again.values, got.values);
    EXPECT_EQ(again.extra, 1);
    EXPECT_EQ(again.reports, 0);
    EXPECT_EQ(kept_aside(path).size(), aside.size());
  }
  remove_kept_aside(path);
  g_free(path);
}

// A file that is there but cannot be read (here a folder in its place) is
// named on the console and never written over: the page's items stay in
// memory, still marked changed.
TEST(WebStorage, UnreadableFileIsNeverWrittenOver) {
  const char *origin = "http://unreadable-ls.test";
  char *path = kx_storage_path_for_origin(origin);
  g_unlink(path);
  ASSERT_EQ(g_mkdir_with_parents(path, 0700), 0);
  {
    kx_test_js page;
    kx_storage_load_for_url(page.js, page_url(origin).c_str());
    ASSERT_EQ(page.lines.size(), 1u);
    EXPECT_NE(page.lines[0].find("could not be read"), std::string::npos) << page.lines[0];
    page.eval("localStorage.setItem('kept', 'in memory')");
    kx_storage_flush(page.js);
    EXPECT_EQ(page.js->ls_dirty, 1);
    EXPECT_EQ(page.eval("localStorage.getItem('kept')"), "in memory");
  }
  EXPECT_TRUE(g_file_test(path, G_FILE_TEST_IS_DIR));
  EXPECT_EQ(g_rmdir(path), 0);
  g_free(path);
}
