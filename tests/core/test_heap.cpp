// Heap reservation: after kx_heap_reserve, allocations of the reserved size
// find their pages present instead of faulting each in.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <vector>

#include "core/kx_core.h"

namespace {

long minor_faults(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Page faults taken by allocating and writing `bytes` in blocks of 4,000
// bytes; the blocks are freed after.
long faults_to_fill(size_t bytes) {
  std::vector<char *> blocks;
  long before = minor_faults();
  for (size_t done = 0; done < bytes; done += 4000) {
    char *p = (char *)malloc(4000);
    memset(p, 1, 4000);
    blocks.push_back(p);
  }
  long taken = minor_faults() - before;
  for (char *p : blocks) free(p);
  return taken;
}

int kernel_fills_pages(void) {
  void *p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  int ok = madvise(p, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
  munmap(p, 4096);
  return ok;
}

TEST(Heap, ReservedBytesAreFilledIn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
  if (!kernel_fills_pages()) GTEST_SKIP() << "the kernel cannot fill pages in";
  const size_t kBytes = (size_t)12 << 20;
  long cold = faults_to_fill(kBytes);
  kx_heap_reserve(kBytes + ((size_t)2 << 20));
  long reserved = faults_to_fill(kBytes);
  EXPECT_LT(reserved, cold / 4 + 50) << "cold " << cold;
  // The reservation stays in the heap for the next pass.
  EXPECT_LT(faults_to_fill(kBytes), cold / 4 + 50);
}

TEST(Heap, SmallAndHugeRequestsAreSafe) {
  kx_heap_reserve(0);
  kx_heap_reserve(100);
  kx_heap_reserve((size_t)1 << 40);  // capped, never an error
  size_t before = kx_heap_in_use();
  void *p = malloc((size_t)1 << 20);
  memset(p, 2, (size_t)1 << 20);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_GE(kx_heap_in_use(), before + ((size_t)1 << 20));
#else
  (void)before;  // the sanitizer keeps a heap of its own
#endif
  free(p);
}

}  // namespace
