// The gate of a page's console lines in the headless runner: repeats
// counted past a rate, a cap on a page's lines, escaped text. (A flooding
// page end to end is in test_runner.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "headless/headless_internal.h"
namespace {

// Each case is a list of steps fed in order through one fresh gate, and the printed lines are
// compared whole. Time is passed in as microseconds, so no test sleeps or reads a clock.
struct step {
  const char *line;
  int64_t times;
  int64_t at_us;
};

// The lines the gate prints for the steps, then at the page's end.
std::vector<std::string> gate_lines(const std::vector<step> &steps) {
  headless_console_gate gate = {};
  GString *out = g_string_new(NULL);
  for (const step &s : steps)
    for (int64_t i = 0; i < s.times; i++) headless_console_gate_line(&gate, s.line, s.at_us, out);
  // Must run before the text is read: a flood with no other line after it has its repeat count
  // printed only here.
  headless_console_gate_finish(&gate, out);
  std::vector<std::string> lines;
  std::string text(out->str, out->len);
  g_string_free(out, TRUE);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // Relies on a newline after every printed line, the last included; the newline itself is
    // dropped.
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

std::vector<std::string> repeat(const std::string &line, int n) {
  return std::vector<std::string>(n, line);
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The expected lines put the rate at 300 equal lines a second: 1000 at time 0 give 300 printed and
// 700 counted. With a second batch at 1.5 s, the first batch's count of 100 comes out before the
// new lines.
TEST(ConsoleGate, RepeatsAreCountedPastTheRate) {
  struct {
    const char *what;
    std::vector<step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"a few lines pass", {{"a", 3, 0}}, repeat("[js] a", 3)},
      {"a flood in one second",
       {{"a", 1000, 0}},
       join({repeat("[js] a", 300), {"[js] (repeated 700 more times)"}})},
      {"each second starts again",
       {{"a", 400, 0}, {"a", 400, 1500000}},
       join({repeat("[js] a", 300), {"[js] (repeated 100 more times)"}, repeat("[js] a", 300),
             {"[js] (repeated 100 more times)"}})},
      {"another line ends the count",
       {{"a", 301, 0}, {"b", 1, 0}},
       join({repeat("[js] a", 300), {"[js] (repeated 1 more times)", "[js] b"}})},
      {"text is escaped", {{"x\x1b[2Jy\nz", 1, 0}}, {"[js] x\\x1b[2Jy\\nz"}},
  };
  for (auto &c : cases) EXPECT_EQ(gate_lines(c.steps), c.want) << c.what;
}

TEST(ConsoleGate, APageIsCappedWithACountOfTheRest) {
  headless_console_gate gate = {};
  GString *out = g_string_new(NULL);
  // The number makes each line differ from the one before, so no repeats are counted and only the
  // page's cap applies.
  for (int i = 0; i < 10050; i++)
    headless_console_gate_line(&gate, ("line " + std::to_string(i)).c_str(), 0, out);
  headless_console_gate_finish(&gate, out);
  std::string text(out->str, out->len);
  g_string_free(out, TRUE);
  // 10000 lines, numbered 0 to 9999, plus the closing line that counts the other 50.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10001);
  EXPECT_NE(text.find("[js] line 9999\n"), std::string::npos);
  EXPECT_EQ(text.find("[js] line 10000\n"), std::string::npos);
  const std::string tail = "\n[js] ... 50 more lines\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The gate is empty again.
  EXPECT_EQ(gate.last, nullptr);
  EXPECT_EQ(gate.lines, 0);
}

}  // namespace
