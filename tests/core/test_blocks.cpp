// Large aligned blocks and the blocks kept for reuse: a given-back block is
// handed out again with its contents, the most recent first; no more than
// KX_KEPT_BLOCKS_MAX are kept, whatever the order they come back in; a
// fresh block is zeroed and aligned.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/kx_core.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Unmaps every kept block, so that a test starts with none.
void drain() {
  while (kx_kept_blocks()) {
    int zeroed = -1;
    void *b = kx_take_block(0, &zeroed);
    ASSERT_EQ(zeroed, 0);
    kx_unmap_blocks(b, KX_BLOCK_BYTES);
  }
}

void *take(int *zeroed) {
  void *b = kx_take_block(1, zeroed);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ((uintptr_t)b % KX_BLOCK_BYTES, 0u);
  return b;
}

}  // namespace

TEST(Blocks, FreshBlockIsZeroedAndWholeBlockIsUsable) {
  drain();
  int zeroed = -1;
  unsigned char *b = (unsigned char *)take(&zeroed);
  EXPECT_EQ(zeroed, 1);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[KX_BLOCK_BYTES / 2], 0);
  EXPECT_EQ(b[KX_BLOCK_BYTES - 1], 0);
  b[KX_BLOCK_BYTES - 1] = 7;
  kx_give_block(b);
  EXPECT_EQ(kx_kept_blocks(), 1u);
  kx_give_block(NULL);
  EXPECT_EQ(kx_kept_blocks(), 1u);
  drain();
}

TEST(Blocks, GivenBackBlocksComeBackMostRecentFirstWithTheirContents) {
  drain();
  void *blocks[3];
  for (int i = 0; i < 3; i++) {
    int zeroed = -1;
    blocks[i] = take(&zeroed);
    EXPECT_EQ(zeroed, 1);
    memset(blocks[i], 'a' + i, KX_BLOCK_BYTES);
  }
  // Back out of order: 1, 2, 0.
  for (int i : {1, 2, 0}) kx_give_block(blocks[i]);
  EXPECT_EQ(kx_kept_blocks(), 3u);
  for (int i : {0, 2, 1}) {
    int zeroed = -1;
    unsigned char *b = (unsigned char *)take(&zeroed);
    EXPECT_EQ(zeroed, 0);
    EXPECT_EQ(b, blocks[i]);
    EXPECT_EQ(b[0], 'a' + i);
    EXPECT_EQ(b[KX_BLOCK_BYTES - 1], 'a' + i);
  }
  EXPECT_EQ(kx_kept_blocks(), 0u);
  int zeroed = -1;
  void *fresh = take(&zeroed);
  EXPECT_EQ(zeroed, 1);
  for (void *b : blocks) EXPECT_NE(fresh, b);
  for (void *b : blocks) kx_unmap_blocks(b, KX_BLOCK_BYTES);
  kx_unmap_blocks(fresh, KX_BLOCK_BYTES);
}

TEST(Blocks, NoMoreThanTheBoundAreKeptInAnyOrderOfGivingBack) {
  const int over = 5;
  for (unsigned seed : {1u, 2u, 3u}) {
    drain();
    std::vector<void *> blocks;
    for (int i = 0; i < KX_KEPT_BLOCKS_MAX + over; i++) {
      int zeroed = -1;
      blocks.push_back(take(&zeroed));
      // A block from kx_map_blocks may be given back too.
      if (i == 0) {
        kx_unmap_blocks(blocks.back(), KX_BLOCK_BYTES);
        blocks.back() = kx_map_blocks(KX_BLOCK_BYTES, 0);
      }
      memset(blocks.back(), 1, 4096);
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(seed));
    for (void *b : blocks) kx_give_block(b);
    EXPECT_EQ(kx_kept_blocks(), (uint32_t)KX_KEPT_BLOCKS_MAX);
    // The kept ones are the first given back; the rest went to the system.
    std::set<void *> first(blocks.begin(), blocks.begin() + KX_KEPT_BLOCKS_MAX);
    std::set<void *> again;
    for (int i = 0; i < KX_KEPT_BLOCKS_MAX; i++) {
      int zeroed = -1;
      void *b = take(&zeroed);
      EXPECT_EQ(zeroed, 0);
      EXPECT_TRUE(first.count(b));
      again.insert(b);
    }
    EXPECT_EQ(again.size(), (size_t)KX_KEPT_BLOCKS_MAX);
    int zeroed = -1;
    unsigned char *fresh = (unsigned char *)take(&zeroed);
    EXPECT_EQ(zeroed, 1);
    EXPECT_EQ(fresh[0], 0);
    kx_give_block(fresh);
    for (void *b : again) kx_give_block(b);
    EXPECT_EQ(kx_kept_blocks(), (uint32_t)KX_KEPT_BLOCKS_MAX);
  }
  drain();
}

TEST(Blocks, TakeAndGiveFromSeveralThreads) {
  drain();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int round = 0; round < 20; round++) {
        void *mine[8];
        for (void *&b : mine) {
          int zeroed = -1;
          b = kx_take_block(0, &zeroed);
          ((unsigned char *)b)[t * 64 + round] = 1;
        }
        for (void *b : mine) kx_give_block(b);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_LE(kx_kept_blocks(), (uint32_t)KX_KEPT_BLOCKS_MAX);
  EXPECT_GT(kx_kept_blocks(), 0u);
  drain();
}

#if defined(__SANITIZE_ADDRESS__)
TEST(Blocks, KeptBlocksArePoisonedUntilTakenAgain) {
  drain();
  int zeroed = -1;
  unsigned char *b = (unsigned char *)take(&zeroed);
  b[100] = 1;
  kx_give_block(b);
  EXPECT_TRUE(__asan_address_is_poisoned(b));
  EXPECT_TRUE(__asan_address_is_poisoned(b + KX_BLOCK_BYTES - 1));
  unsigned char *again = (unsigned char *)take(&zeroed);
  ASSERT_EQ(again, b);
  EXPECT_FALSE(__asan_address_is_poisoned(again));
  EXPECT_FALSE(__asan_address_is_poisoned(again + KX_BLOCK_BYTES - 1));
  EXPECT_EQ(again[100], 1);
  kx_unmap_blocks(again, KX_BLOCK_BYTES);
}

// The leak checker looks into no mapping of its own accord: heap memory
// whose only pointer lay in a block in use (the smaller blocks of a large
// style sheet's arena, below its first whole block) was reported as leaked
// (found by the css fuzz target). Fresh, kept and multi-block mappings alike.
TEST(Blocks, HeapMemoryHeldByBlocksInUseIsNoLeak) {
  drain();
  int zeroed = -1;
  void **fresh = (void **)take(&zeroed);
  kx_give_block(take(&zeroed));
  void **kept = (void **)take(&zeroed);
  ASSERT_EQ(zeroed, 0);
  void **mapped = (void **)kx_map_blocks(2 * KX_BLOCK_BYTES, 0);
  ASSERT_NE(mapped, nullptr);
  fresh[3] = malloc(1000);
  kept[5] = malloc(2000);
  mapped[KX_BLOCK_BYTES / sizeof(void *) + 7] = malloc(3000);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  free(fresh[3]);
  free(kept[5]);
  free(mapped[KX_BLOCK_BYTES / sizeof(void *) + 7]);
  kx_unmap_blocks(fresh, KX_BLOCK_BYTES);
  kx_give_block(kept);
  kx_unmap_blocks(mapped, 2 * KX_BLOCK_BYTES);
  drain();
}
#endif
