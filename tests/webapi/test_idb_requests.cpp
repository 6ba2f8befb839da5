// IndexedDB requests and their events, through the API script of the
// polyfill bundle on a document installed at an http origin (its databases
// in a private data folder): who hears a request's event.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/net_home.h"
#include "tests/webapi/webapi_page.h"

static kx_test_net_home g_home("kx-webapi-idb-requests");

namespace {

const char *const k_doc = "<!DOCTYPE html><html><body><p>x</p></body></html>";

// The page at `origin`; open() opens its database `name` with one store
// `s` (out-of-line keys, a key generator) as the global `db`.
struct idb_page : kx_webapi_installed_page {
  std::string origin;
  explicit idb_page(const char *origin_url)
      : kx_webapi_installed_page(k_doc, (std::string(origin_url) + "/page.html").c_str()),
        origin(origin_url) {}
  bool open(const char *name) {
    eval((std::string("var db = null; var o = indexedDB.open('") + name +
          "', 1); o.onupgradeneeded = e => e.target.result.createObjectStore('s',"
          " {autoIncrement: true}); o.onsuccess = e => { db = e.target.result; };")
             .c_str());
    return wait_for("db !== null") == "true";
  }
  std::string file(const char *name) {
    return kx_idb_test_file(g_home.root + "/data", origin.c_str(), name);
  }
};

TEST(IdbRequests, ListenersAddedDuringAnEventWaitForTheNext) {
  idb_page p("http://listeners.test");
  ASSERT_TRUE(p.open("l"));
  // A handler that adds a listener does not see it called for the same
  // event; a listener removed by an earlier one is not called.
  p.eval(
      "var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');"
      "var r = s.put('a', 1);"
      "function late() { L.push('late'); } function gone() { L.push('gone'); }"
      "r.onsuccess = () => { L.push('on'); r.addEventListener('success', late); };"
      "r.addEventListener('success', () => { L.push('first'); r.removeEventListener('success', gone); });"
      "r.addEventListener('success', gone);"
      "tx.oncomplete = () => { L.push('complete'); r.dispatchEvent(new Event('success')); L.push('done'); };");
  ASSERT_EQ(p.wait_for("L[L.length - 1] === 'done'"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(), "on,first,complete,on,first,late,done");
}

}  // namespace
