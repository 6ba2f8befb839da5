// The local-storage file of an origin as pages write and read it, for the
// damage tests (tests/webapi/test_storage.cpp) and the damage figures of
// bench/bench_damage_storage.cpp: the items a page writes, the line
// of each item in the file, the items a new page reads back (with the
// console lines that name damage), and the copies kept aside as damaged.
// The caller gives the process fresh XDG folders first
// (tests/support/net_home.h) and installs the Web API table.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "tests/script/js_page.h"

inline std::string file_text(const char *path) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &data, &length, nullptr)) return "<missing>";
  std::string text(data, length);
  g_free(data);
  return text;
}

// The value a page stores under key i of the damage tests.
inline std::string damage_value(int i) {
  return "value " + std::to_string(i) + " " + std::string((size_t)(i % 23), 'v');
}

// The URL of a page of `origin`.
inline std::string page_url(const char *origin) {
  std::string url(origin);
  url.push_back('/');
  return url;
}

inline std::string damage_key(int i) {
  char key[8];
  g_snprintf(key, sizeof key, "k%03d", i);
  return key;
}

// Writes `count` items through a page of `origin` and returns the file's
// bytes.
inline std::string write_items(const char *origin, int count) {
  char *path = kx_storage_path_for_origin(origin);
  g_unlink(path);
  {
    kx_test_js page;
    kx_storage_load_for_url(page.js, page_url(origin).c_str());
    std::string script = "for (var i = 0; i < " + std::to_string(count) +
                         "; i++) localStorage.setItem('k' + String(i).padStart(3, '0'),"
                         " 'value ' + i + ' ' + 'v'.repeat(i % 23));";
    page.eval(script.c_str());
  }  // freeing the context writes the file
  std::string bytes = file_text(path);
  g_free(path);
  return bytes;
}

// The bytes of the line that holds item i ("kNNN=..."), as [start, end)
// with its line end.
inline void line_of(const std::string &bytes, int i, size_t *start, size_t *end) {
  std::string head = "\n" + damage_key(i) + "=";
  size_t at = bytes.find(head);
  *start = at == std::string::npos ? std::string::npos : at + 1;
  *end = at == std::string::npos ? at : bytes.find('\n', at + 1) + 1;
}

struct damage_read {
  std::vector<std::string> values;  // per item; "<absent>" when missing
  int extra = 0;                    // items that were never written
  int reports = 0;                  // console lines naming the damage
};

// Loads the origin's file into a new page and reads every item.
inline damage_read read_items(const char *origin, int count) {
  damage_read out;
  kx_test_js page;
  kx_storage_load_for_url(page.js, page_url(origin).c_str());
  for (int i = 0; i < count; i++) {
    const char *v = kx_storage_area_get(page.js->local_storage, damage_key(i).c_str());
    out.values.push_back(v ? v : "<absent>");
  }
  uint32_t length = kx_storage_area_length(page.js->local_storage);
  uint32_t found = 0;
  for (const std::string &v : out.values) found += v != "<absent>";
  out.extra = (int)(length - found);
  for (const std::string &line : page.lines)
    if (line.find("damaged") != std::string::npos) out.reports++;
  return out;
}

// The paths of every file kept aside as damaged beside `path`.
inline std::vector<std::string> kept_aside_paths(const char *path) {
  std::vector<std::string> out;
  char *dir = g_path_get_dirname(path);
  char *base = g_path_get_basename(path);
  GDir *listing = g_dir_open(dir, 0, nullptr);
  const char *entry;
  while (listing && (entry = g_dir_read_name(listing))) {
    if (!g_str_has_prefix(entry, (std::string(base) + ".damaged").c_str())) continue;
    char *full = g_build_filename(dir, entry, nullptr);
    out.push_back(full);
    g_free(full);
  }
  if (listing) g_dir_close(listing);
  g_free(base);
  g_free(dir);
  return out;
}

// Every file kept aside as damaged beside `path`, with its bytes.
inline std::vector<std::string> kept_aside(const char *path) {
  std::vector<std::string> out;
  for (const std::string &full : kept_aside_paths(path)) out.push_back(file_text(full.c_str()));
  return out;
}

inline void remove_kept_aside(const char *path) {
  for (const std::string &full : kept_aside_paths(path)) g_unlink(full.c_str());
}
