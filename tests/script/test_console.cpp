// Console output: one line per call, every kind of value formatted, the
// counters and timers, alert and reportError.
#include <gtest/gtest.h>

#include "tests/script/js_page.h"
#include "webapi/kx_webapi.h"

namespace {

// Evaluates console snippets in a script page and compares the lines gathered in page.lines with
// the expected output. The table test gives each row its own page, so no counter or timer carries
// over from row to row. Stacks and elapsed times vary between runs, so the later tests match those
// by prefix, search or regular expression. The last test builds a bare context without callbacks
// and checks only the evaluation result.
struct Case {
  const char *source;
  // Whole lines in order of output: an empty vector means nothing was printed, while {""} means
  // one empty line.
  std::vector<std::string> lines;
};

TEST(ScriptConsole, LinesForEveryValueKind) {
  kx_webapi_init();  // installs the window natives used here
  const Case cases[] = {
      {"console.log('a', 1, {x: 2})", {"a 1 {\"x\":2}"}},
      {"console.log()", {""}},
      {"console.log(undefined, null, true, 1.5, -0, NaN, 10n)",
       {"undefined null true 1.5 0 NaN 10"}},
      {"console.log('\\u00e9t\\u00e9', [1, 'a', null], {})", {"\u00e9t\u00e9 [1,\"a\",null] {}"}},
      {"console.log(function f() { return 1 })", {"function f() { return 1 }"}},
      {"console.log(Symbol('s'), 1)", {" 1"}},
      {"var o = {}; o.o = o; console.log(o)", {"[object Object]"}},
      {"console.log({toJSON() { return undefined }})", {"[object Object]"}},
      {"var deep = {}, at = deep; for (var i = 0; i < 100000; i++) at = at.a = {};"
       "console.log(deep)",
       {"[object Object]"}},
      {"console.log([undefined], {u: undefined})", {"[null] {}"}},
      {"console.info('i'); console.debug('d'); console.table('t')", {"i", "d", "t"}},
      {"console.warn()", {"[warn]"}},
      {"console.warn('w', 2)", {"[warn] w 2"}},
      {"console.error('e')", {"[error] e"}},
      {"alert('hi')", {"[alert] hi"}},
      {"reportError('bad thing')", {"[error] bad thing"}},
      {"console.assert(true, 'x'); console.assert(false, 'x'); console.assert()", {"[assert] x"}},
      {"console.assert(0)", {"[assert]"}},
      {"console.count(); console.count(); console.countReset(); console.count()",
       {"default: 1", "default: 2", "default: 1"}},
      {"console.count('a'); console.count(undefined); console.count('a')",
       {"a: 1", "default: 1", "a: 2"}},
      {"console.timeEnd('t')", {}},
      {"console.time('u'); console.timeEnd('t'); console.timeLog('t')",
       {"Timer 't' does not exist", "Timer 't' does not exist"}},
      {"console.groupEnd(); console.clear(); console.profile()", {}},
  };
  for (const Case &c : cases) {
    kx_test_js page;
    // A snippet that throws gives an "error: ..." text instead, so this also shows that the script
    // ran to its end.
    EXPECT_EQ(page.eval(c.source), "undefined") << c.source;
    EXPECT_EQ(page.lines, c.lines) << c.source;
  }
}

TEST(ScriptConsole, ErrorsCarryNameMessageAndStack) {
  kx_test_js page;
  page.eval("console.error(new TypeError('bad'))");
  ASSERT_EQ(page.lines.size(), 1u);
  // rfind with position 0 can match only at the start, making this a prefix test; the newline in
  // it requires more text after the message.
  EXPECT_EQ(page.lines[0].rfind("[error] TypeError: bad\n", 0), 0u) << page.lines[0];
  EXPECT_NE(page.lines[0].find("console"), std::string::npos) << page.lines[0];

  // Lines pile up across evaluations of one page, and the next check compares the whole vector.
  page.lines.clear();
  page.eval("var e = new Error(''); e.name = ''; e.stack = ''; console.log(e)");
  EXPECT_EQ(page.lines, std::vector<std::string>{"Error"});

  page.lines.clear();
  page.eval("var e = new RangeError('r');"
            "Object.defineProperty(e, 'stack', {value: undefined}); console.log('x', e)");
  EXPECT_EQ(page.lines, std::vector<std::string>{"x RangeError: r"});
}

TEST(ScriptConsole, TimersPrintElapsedMilliseconds) {
  kx_test_js page;
  // Four calls give three lines: time prints nothing, timeLog leaves the timer running, and the
  // first timeEnd removes it, so the second finds none.
  page.eval("console.time('u'); console.timeLog('u', 'more', {a: 1}); console.timeEnd('u');"
            "console.timeEnd('u')");
  ASSERT_EQ(page.lines.size(), 3u);
  EXPECT_TRUE(g_regex_match_simple("^u: [0-9]+\\.[0-9]{3}ms more \\{\"a\":1\\}$",
                                   page.lines[0].c_str(), (GRegexCompileFlags)0,
                                   (GRegexMatchFlags)0))
      << page.lines[0];
  EXPECT_TRUE(g_regex_match_simple("^u: [0-9]+\\.[0-9]{3}ms$", page.lines[1].c_str(),
                                   (GRegexCompileFlags)0, (GRegexMatchFlags)0))
      << page.lines[1];
  EXPECT_EQ(page.lines[2], "Timer 'u' does not exist");
}

TEST(ScriptConsole, NothingWithoutALogCallback) {
  kx_js *js = kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The rejected promise is left unhandled, so reporting it must also cope with the missing
  // callback; the final 3 becomes the result.
  char *out = kx_js_eval_source(js, "console.log('x'); console.count(); Promise.reject(1); 3",
                                nullptr);
  EXPECT_STREQ(out, "3");
  g_free(out);
  kx_js_free(js);
}

}  // namespace
