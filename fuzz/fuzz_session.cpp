// The session file as a crash may leave it: the bytes are the file, read as
// the restore after a crash reads it (the bounded reader, then its
// restorable addresses). The addresses go into the tabs' labels and entries
// and are written back by the next session save.
//
// Checks: no more addresses come back than a restore builds tabs for; every
// address restored is UTF-8 text of a restorable scheme without a line
// break, its tab label is taken; the file the next save writes for those
// tabs restores exactly the same addresses, in order.
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/shell_internal.h"

static std::string g_path;
static std::string g_saved;

static void fail(const char *what) {
  fprintf(stderr, "session: %s\n", what);
  abort();
}

static GPtrArray *read_session(const std::string &path) {
  int cut = 0;
  GPtrArray *urls = kx_session_read(path.c_str(), &cut, NULL);
  if (!urls) fail("cannot read the file back");
  if (urls->len > KX_SESSION_MAX_TABS) fail("more addresses than a restore builds tabs for");
  return urls;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_path = kx_fuzz_home() + "/runtime/session.txt";
  g_saved = kx_fuzz_home() + "/runtime/session-saved.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  if (!kx_fuzz_write_file(g_path, data, size)) abort();
  GPtrArray *urls = read_session(g_path);
  GString *text = g_string_new(NULL);
  for (guint i = 0; i < urls->len; i++) {
    const char *url = (const char *)urls->pdata[i];
    if (!g_utf8_validate(url, -1, NULL)) fail("restored address is not UTF-8");
    if (strchr(url, '\n')) fail("restored address holds a line break");
    if (!g_str_has_prefix(url, "http://") && !g_str_has_prefix(url, "https://") &&
        !g_str_has_prefix(url, "file://"))
      fail("restored address has a scheme no tab is restored to");
    // The tab label, as the restore takes it.
    char *label = g_utf8_substring(url, 0, MIN(g_utf8_strlen(url, -1), 40));
    if (!g_utf8_validate(label, -1, NULL)) fail("the tab label is not UTF-8");
    g_free(label);
    // The next save writes the tab's address as a line of its own.
    g_string_append_printf(text, "%s\n", url);
  }
  if (!kx_session_write_file(g_saved.c_str(), text->str)) fail("the session could not be saved");
  g_string_free(text, TRUE);
  GPtrArray *again = read_session(g_saved);
  if (again->len != urls->len) fail("the saved session restores another number of tabs");
  for (guint i = 0; i < urls->len; i++)
    if (strcmp((const char *)urls->pdata[i], (const char *)again->pdata[i]) != 0)
      fail("the saved session restores another address");
  g_ptr_array_free(again, TRUE);
  g_ptr_array_free(urls, TRUE);
  return 0;
}
