// Damage figures and tests of the shell's profile files (the bookmarks and
// the crash-recovery session): a file as the browser writes it, the lines
// each record takes, the warnings a read logs, and the counts of one damaged
// read. Shared by tests/shell/test_bookmarks.cpp and the figure runs
// bench/bench_damage_bookmarks.cpp and bench/bench_damage_session.cpp.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

// Every record of a file: the text of its line, for the damage helpers of
// tests/support/line_damage.h to find.
struct kx_profile_lines {
  std::vector<size_t> starts, ends;  // [start, end) of each record's line, its LF included
};

inline kx_profile_lines kx_profile_lines_of(const std::string &text) {
  kx_profile_lines out;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    out.starts.push_back(at);
    out.ends.push_back(end);
    at = end;
  }
  return out;
}

// Collects the warnings logged while it lives (every domain).
class kx_warning_log {
 public:
  kx_warning_log() {
    old_ = g_log_set_default_handler(
        [](const gchar *, GLogLevelFlags level, const gchar *message, gpointer data) {
          if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))
            ((std::vector<std::string> *)data)->push_back(message);
        },
        &lines);
  }
  ~kx_warning_log() { g_log_set_default_handler(old_, NULL); }
  std::vector<std::string> lines;

 private:
  GLogFunc old_;
};

// The counts of one damaged file, as the figure runs print them: records
// whose line was intact and that came back as written and stayed so after
// the next write (good), or did not (lost); records whose line was damaged
// and that are missing with a warning (reported) or without one (silent);
// records the reader made of damaged bytes, which are not what was written
// (wrong). A damaged line whose record still came back as written counts
// as good.
struct kx_damage_counts {
  int good = 0, lost = 0, reported = 0, silent = 0, wrong = 0;
  void add(const kx_damage_counts &o) {
    good += o.good, lost += o.lost, reported += o.reported, silent += o.silent, wrong += o.wrong;
  }
};

// Counts one read: `written` the records as written, `damaged` which lines
// the damage reached, `read` what the reader gave, `again` what it gave
// after the next write, `warned` whether it logged a warning. Records are
// compared whole; a record the reader made that is none of those written
// is one made of damage.
inline kx_damage_counts kx_count_damage(const std::vector<std::string> &written,
                                        const std::vector<int> &damaged,
                                        const std::vector<std::string> &read,
                                        const std::vector<std::string> &again, int warned) {
  kx_damage_counts c;
  auto has = [](const std::vector<std::string> &list, const std::string &r) {
    for (const std::string &x : list)
      if (x == r) return 1;
    return 0;
  };
  int missing_damaged = 0;
  for (size_t i = 0; i < written.size(); i++) {
    int back = has(read, written[i]) && has(again, written[i]);
    if (back) c.good++;
    else if (!damaged[i]) c.lost++;
    else missing_damaged++;
  }
  for (const std::string &r : read)
    if (!has(written, r)) c.wrong++;
  // Each record made of damage took the place of one damaged line.
  int rest = missing_damaged - c.wrong;
  if (rest < 0) rest = 0;
  if (warned) c.reported = rest;
  else c.silent = rest;
  return c;
}
