// The HTML parser's memory: its large requests are pieces of 2 MiB blocks
// that go back for reuse when their last piece is freed, and a large parse
// leaves none of its memory resident in the heap.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <lexbor/core/base.h>
#include <lexbor/core/lexbor.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/doc_arena.h"

namespace {

#if !defined(__SANITIZE_ADDRESS__)
size_t resident_bytes(void) {
  long pages = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return (size_t)resident * (size_t)sysconf(_SC_PAGESIZE);
}
#endif

void fill(void *p, size_t n, unsigned seed) {
  unsigned char *c = (unsigned char *)p;
  for (size_t i = 0; i < n; i++) c[i] = (unsigned char)(seed + i * 7);
}

int holds(const void *p, size_t n, unsigned seed) {
  const unsigned char *c = (const unsigned char *)p;
  for (size_t i = 0; i < n; i++)
    if (c[i] != (unsigned char)(seed + i * 7)) return 0;
  return 1;
}

// A page of `sections` sections of headings, paragraphs, lists and tables:
// many small elements, as large documents have.
std::string many_elements(int sections) {
  std::string html = "<!DOCTYPE html><html><body>";
  for (int i = 0; i < sections; i++) {
    std::string n = std::to_string(i);
    html += "<section id=s" + n + "><h2>Section " + n + "</h2><p>The <code>call_" + n +
            "</code> reads <a href='#s" + n + "'>input</a>.</p><ul><li>one<li>two<li>three</ul>"
            "<table><tr><td>k<td>" + n + "<tr><td>v<td>" + n + "</table></section>";
  }
  return html + "</body></html>";
}

TEST(ParserMemory, LargeParseLeavesNoFreedParserMemoryInTheHeap) {
  uint32_t kept_before = kx_kept_blocks();
  // About 2 MB of markup: the parser's own tree takes tens of MiB, all
  // freed once the nodes are copied out of it.
  std::string html = many_elements(12000);
  kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
  ASSERT_NE(doc, nullptr);
  // Its blocks were given back for the next arena to take.
  EXPECT_GT(kx_kept_blocks(), kept_before);
#if !defined(__SANITIZE_ADDRESS__)
  // Nothing is left in the heap for a trim to give back.
  size_t before = resident_bytes();
  malloc_trim(0);
  size_t after = resident_bytes();
  EXPECT_LT(before, after + ((size_t)4 << 20)) << "before " << before << ", after " << after;
#endif
  kx_node_free(doc);
}

TEST(ParserMemory, LargeRequestsArePiecesThatKeepTheirBytes) {
  // Small and very large requests stay on the heap.
  void *small = lexbor_malloc(100);
  void *huge = lexbor_malloc((size_t)1 << 20);
  EXPECT_FALSE(kx_parser_memory_owns(small));
  EXPECT_FALSE(kx_parser_memory_owns(huge));

  const size_t n = (size_t)32 << 10;
  void *p = lexbor_malloc(n);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(kx_parser_memory_owns(p));
  fill(p, n, 1);
  // Growing moves the bytes into a larger piece; shrinking keeps the piece.
  void *q = lexbor_realloc(p, 3 * n);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(kx_parser_memory_owns(q));
  EXPECT_TRUE(holds(q, n, 1));
  EXPECT_EQ(lexbor_realloc(q, n / 2), q);
  EXPECT_TRUE(holds(q, n / 2, 1));
  lexbor_free(q);
  EXPECT_FALSE(kx_parser_memory_owns(q));

  // A heap pointer grown past the piece sizes stays a heap pointer.
  fill(small, 100, 9);
  void *grown = lexbor_realloc(small, 64 << 10);
  ASSERT_NE(grown, nullptr);
  EXPECT_FALSE(kx_parser_memory_owns(grown));
  EXPECT_TRUE(holds(grown, 100, 9));
  lexbor_free(grown);
  lexbor_free(huge);
  lexbor_free(NULL);
}

TEST(ParserMemory, PiecesAcrossBlocksDoNotOverlapAndTheirBlocksGoBack) {
  // 200 pieces of 64 KiB fill several blocks; freed in any order, every
  // block goes back.
  const size_t n = (size_t)64 << 10;
  std::vector<void *> pieces;
  for (unsigned i = 0; i < 200; i++) {
    void *p = lexbor_malloc(n);
    ASSERT_TRUE(kx_parser_memory_owns(p));
    fill(p, n, i);
    pieces.push_back(p);
  }
  std::vector<unsigned> order(pieces.size());
  for (unsigned i = 0; i < order.size(); i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (unsigned i : order) {
    EXPECT_TRUE(holds(pieces[i], n, i)) << "piece " << i;
    lexbor_free(pieces[i]);
  }
  for (void *p : pieces) EXPECT_FALSE(kx_parser_memory_owns(p));
}

// Whether the mapping holding `p` was advised to be huge pages (the "hg"
// flag of its VmFlags line); -1 when the mapping is not found.
int advised_huge(const void *p) {
  FILE *f = fopen("/proc/self/smaps", "r");
  if (!f) return -1;
  char line[512];
  int inside = 0, found = -1;
  uintptr_t a = (uintptr_t)p;
  while (fgets(line, sizeof line, f)) {
    unsigned long from, to;
    if (sscanf(line, "%lx-%lx ", &from, &to) == 2 && strchr(line, '-') < strchr(line, ' ')) {
      inside = a >= from && a < to;
      continue;
    }
    if (inside && strncmp(line, "VmFlags:", 8) == 0) {
      found = strstr(line, " hg") != NULL;
      break;
    }
  }
  fclose(f);
  return found;
}

TEST(ParserMemory, OnlyAParseNeedingMoreThanOneBlockTakesHugePages) {
  // Blocks kept from earlier work would be taken first: hold them aside so
  // that the pieces below come from newly mapped blocks.
  std::vector<void *> held;
  while (kx_kept_blocks() > 0) {
    int zeroed = 0;
    held.push_back(kx_take_block(0, &zeroed));
  }
  // A small page's parse fits one block, which faults in only the pages it
  // touches: a whole huge page would cost a tiny page 2 MiB.
  const size_t n = (size_t)256 << 10;
  std::vector<void *> pieces;
  pieces.push_back(lexbor_malloc(n));
  ASSERT_TRUE(kx_parser_memory_owns(pieces[0]));
  EXPECT_EQ(advised_huge(pieces[0]), 0);
  // A large parse goes on into further blocks, which fault in a huge page
  // at a time.
  for (int i = 0; i < 12; i++) pieces.push_back(lexbor_malloc(n));
  EXPECT_EQ(advised_huge(pieces.back()), 1);
  for (void *p : pieces) lexbor_free(p);
  for (void *b : held) kx_give_block(b);
}

TEST(ParserMemory, CallocIsZeroInReusedBlocks) {
  // Blocks written and given back come again from the kept ones, dirty.
  const size_t n = (size_t)128 << 10;
  std::vector<void *> dirty;
  for (int i = 0; i < 40; i++) {
    void *p = lexbor_malloc(n);
    memset(p, 0xab, n);
    dirty.push_back(p);
  }
  for (void *p : dirty) lexbor_free(p);
  for (int i = 0; i < 40; i++) {
    unsigned char *p = (unsigned char *)lexbor_calloc(n / 16, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(kx_parser_memory_owns(p));
    EXPECT_EQ(std::count(p, p + n, 0), (long)n) << "piece " << i;
    dirty[i] = p;
  }
  for (void *p : dirty) lexbor_free(p);
  // A count whose product overflows is refused.
  EXPECT_EQ(lexbor_calloc(SIZE_MAX / 2, 4), nullptr);
}

TEST(ParserMemory, ThreadsTakeAndFreePiecesTogether) {
  // URL parsing runs the parser library on any thread.
  auto work = [](unsigned seed, int *ok) {
    std::vector<void *> mine;
    for (unsigned i = 0; i < 64; i++) {
      size_t n = (size_t)(16 + (seed + i) % 200) << 10;
      void *p = lexbor_malloc(n);
      fill(p, 16 << 10, seed * 1000 + i);
      mine.push_back(p);
      if (i % 3 == 2) {
        *ok &= holds(mine.front(), 16 << 10, seed * 1000 + i - (unsigned)mine.size() + 1);
        lexbor_free(mine.front());
        mine.erase(mine.begin());
      }
    }
    for (void *p : mine) lexbor_free(p);
  };
  int ok[4] = {1, 1, 1, 1};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; t++) threads.emplace_back(work, t + 1, &ok[t]);
  for (auto &t : threads) t.join();
  for (int t = 0; t < 4; t++) EXPECT_TRUE(ok[t]) << "thread " << t;
}

}  // namespace
