// Style-sheet parsing alone: a generated sheet of the shape sites ship
// (class, id and compound selectors, several declarations a rule, @media
// blocks, comments, long custom properties) at 1 MB and 10 MB, one of
// longer selector lists with few declarations of repeated values, and the
// awkward shapes: one rule of 100,000 declarations, nested rules many levels
// deep, 1 MB of one unclosed comment and of one unclosed string, and one
// rule with a selector list of 50,000 members. Each reports bytes a second,
// the heap bytes the parsed sheet holds (malloc's count, which leaves out
// the arena's huge-page blocks), the bytes of its arena's blocks and the
// process's peak resident size.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>

#include <string>

#include "style/sheet.h"

namespace {

// A small deterministic generator, so every run builds the same sheets.
struct lcg {
  uint32_t state = 12345;
  uint32_t next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

std::string hex_color(lcg &r) {
  char buf[8];
  snprintf(buf, sizeof buf, "#%06x", (unsigned)r.next(0xffffff));
  return buf;
}

std::string num(uint32_t n) { return std::to_string(n); }

// One rule of the generated site sheet.
void write_rule(std::string &css, lcg &r, int k) {
  static const char *const kTags[] = {"div", "a", "li", "p", "span", "button", "h2", "section"};
  static const char *const kDisplay[] = {"block", "inline-block", "flex", "none", "grid", "inline"};
  switch (r.next(5)) {
  case 0:
    css += ".card-" + num(k) + " .title-" + num(r.next(40));
    break;
  case 1:
    css += "#item-" + num(k) + " > " + kTags[r.next(8)] + ".x" + num(r.next(30));
    break;
  case 2:
    css += std::string(kTags[r.next(8)]) + ".btn-" + num(k) + ":hover, " + kTags[r.next(8)] + ".btn-" +
           num(k) + ":focus-visible";
    break;
  case 3:
    css += ".nav-" + num(k) + " ul li:not(.last) a[href^=\"/\"]";
    break;
  default:
    css += ".m-" + num(k) + ".is-active::before";
    break;
  }
  css += " {\n  display: ";
  css += kDisplay[r.next(6)];
  css += ";\n  margin: " + num(r.next(20)) + "px " + num(r.next(3)) + "em;\n  padding: " + num(r.next(9)) +
         "px 4px;\n  color: " + hex_color(r) + ";\n  font-size: " + num(10 + r.next(10)) +
         "px;\n  border: 1px solid " + hex_color(r) + ";\n  background-color: var(--bg-" +
         num(r.next(20)) + ", " + hex_color(r) + ");\n";
  if (r.next(4) == 0)
    css += "  transition: opacity 0.2s ease, transform 0.3s cubic-bezier(0.2, 0.8, 0.2, 1);\n";
  if (r.next(6) == 0)
    css += "  box-shadow: 0 1px 3px rgba(0, 0, 0, 0.2), 0 4px 12px " + hex_color(r) + ";\n";
  css += "}\n";
}

// About `bytes` of a site sheet.
std::string make_site_css(size_t bytes) {
  lcg r;
  std::string css;
  css += ":root {\n";
  for (int i = 0; i < 20; i++) {
    css += "  --bg-" + num(i) + ": " + hex_color(r) + ";\n";
    css += "  --stack-" + num(i) +
           ": -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, \"Helvetica Neue\", Arial, "
           "\"Noto Sans\", \"Liberation Sans\", sans-serif, \"Apple Color Emoji\", \"Segoe UI Emoji\";\n";
  }
  css += "}\n";
  for (int k = 0; css.size() < bytes; k++) {
    if (k % 50 == 0)
      css += "/* Section " + num(k / 50) + ": components of this part of the site, kept together. */\n";
    if (k % 40 == 39) {
      css += "@media (min-width: " + num(400 + r.next(800)) + "px) {\n";
      for (int i = 0; i < 5; i++)
        write_rule(css, r, k * 10 + i);
      css += "}\n";
    } else {
      write_rule(css, r, k);
    }
  }
  return css;
}

// About `bytes` of rules with longer selector lists and a few short
// declarations, whose values repeat: the shape of the sheet the engine
// benchmark links (scripts/bench_engine.py).
std::string make_selector_css(size_t bytes) {
  std::string css;
  char rule[512];
  for (int i = 0; css.size() < bytes; i++) {
    snprintf(rule, sizeof rule,
             ".c%d > .part-%d span.item-%d, #id%d:hover a[href^='/x%d']{color:#%02x%02x40;"
             "margin:%dpx %dpx;padding-left:%dpx;font-weight:%d}\n",
             i, i % 31, i % 97, i, i, i % 256, (i * 7) % 256, i % 9, i % 5, i % 13, 100 * (1 + i % 9));
    css += rule;
  }
  return css;
}

std::string make_huge_rule(int declarations) {
  lcg r;
  std::string css = ".one {\n";
  for (int i = 0; i < declarations; i++) {
    if (i % 3 == 0)
      css += "  --p" + num(i) + ": " + num(r.next(100)) + "px;\n";
    else
      css += "  margin-left: " + num(r.next(100)) + "px;\n";
  }
  return css + "}\n";
}

std::string make_deep_nesting(int depth) {
  std::string css;
  for (int i = 0; i < depth; i++)
    css += ".n" + num(i) + " { color: red; & > .c" + num(i) + " { margin: 1px; }\n";
  for (int i = 0; i < depth; i++)
    css += "}\n";
  return css;
}

std::string make_unclosed(const char *opening, size_t bytes) {
  std::string css = ".a { color: red; }\n.b { content: ";
  css += opening;
  while (css.size() < bytes)
    css += "text that never ends ";
  return css;
}

std::string make_long_list(int members) {
  std::string css;
  for (int i = 0; i < members; i++)
    css += (i ? ", .s" : ".s") + num(i) + " > a";
  return css + " { color: red; }\n";
}

// Heap bytes in use, as the C library counts them.
size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void parse_text(benchmark::State &state, const std::string &css) {
  size_t held = 0, arena = 0;
  int rules = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t before = heap_in_use();
    state.ResumeTiming();
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css.c_str(), (gssize)css.size());
    state.PauseTiming();
    held = heap_in_use() - before;
    arena = kx_sel_arena_bytes(sheet->arena);
    rules = (int)sheet->rules->len;
    kx_css_stylesheet_free(sheet);
    state.ResumeTiming();
  }
  struct rusage use;
  getrusage(RUSAGE_SELF, &use);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)css.size());
  state.counters["css_bytes"] = (double)css.size();
  state.counters["rules"] = rules;
  state.counters["sheet_bytes"] = (double)held;
  state.counters["arena_bytes"] = (double)arena;
  state.counters["peak_rss_kb"] = (double)use.ru_maxrss;
}

void BM_SiteSheet(benchmark::State &state) { parse_text(state, make_site_css((size_t)state.range(0))); }
void BM_SelectorSheet(benchmark::State &state) {
  parse_text(state, make_selector_css((size_t)state.range(0)));
}
void BM_HugeRule(benchmark::State &state) { parse_text(state, make_huge_rule((int)state.range(0))); }
void BM_DeepNesting(benchmark::State &state) { parse_text(state, make_deep_nesting((int)state.range(0))); }
void BM_UnclosedComment(benchmark::State &state) {
  parse_text(state, make_unclosed("/*", (size_t)state.range(0)));
}
void BM_UnclosedString(benchmark::State &state) {
  parse_text(state, make_unclosed("\"", (size_t)state.range(0)));
}
void BM_LongSelectorList(benchmark::State &state) { parse_text(state, make_long_list((int)state.range(0))); }

BENCHMARK(BM_SiteSheet)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectorSheet)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeRule)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNesting)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedComment)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedString)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSelectorList)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
