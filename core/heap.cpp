// Heap reservation: the pages of the heap a large parse or layout is about
// to allocate are faulted in together, ahead of it.
//
// A page the process touches for the first time costs a page fault. On the
// virtual machines the engine is timed on, a fault costs about 10 us, while
// a range filled in by one madvise(MADV_POPULATE_WRITE) call costs under 1 us
// a page; a cold parse of a large page spent a tenth of its time faulting in
// the parser's memory page by page. kx_heap_reserve allocates the bytes about
// to be needed, fills their pages in with one call and frees them again: the
// C library then serves the pass from those pages.
//
// For the freed bytes to stay in the heap the allocator is set up once
// (mallopt): blocks below 4 MiB come from the heap rather than from mappings
// of their own, and up to 64 MiB may lie free at the heap's top before it is
// given back. glibc's adaptive thresholds otherwise move between 128 KiB and
// 32 MiB (and 64 MiB of free top) as large blocks come and go; the fixed
// values sit within that range. Blocks of 4 MiB and more keep coming from,
// and going back to, the system at once.
//
// Threads: kx_heap_reserve may be called from any thread; it fills in the
// heap of the calling thread's malloc arena. The one-time setup runs under
// g_once. Under AddressSanitizer, whose allocator quarantines freed blocks,
// nothing is done.
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/kx_core.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KX_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_HEAP_SANITIZED 1
#endif
#endif

namespace {

const size_t kMmapThreshold = (size_t)4 << 20;
const size_t kTrimThreshold = (size_t)64 << 20;
const size_t kPiece = (size_t)2 << 20;         // below the mmap threshold
const size_t kReserveMax = (size_t)32 << 20;   // per call; well below the trim threshold
const size_t kReserveMin = (size_t)64 << 10;   // smaller needs fault in as they come

int g_populate_works = 1;  // cleared when the kernel lacks MADV_POPULATE_WRITE

gpointer setup_once(gpointer) {
  mallopt(M_MMAP_THRESHOLD, (int)kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, (int)kTrimThreshold);
  return NULL;
}

void populate(void *start, size_t len) {
  uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t a = ((uintptr_t)start + page - 1) & ~(page - 1);
  uintptr_t e = ((uintptr_t)start + len) & ~(page - 1);
  if (e <= a)
    return;
  if (madvise((void *)a, e - a, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    g_atomic_int_set(&g_populate_works, 0);
}

}  // namespace

void kx_heap_reserve(size_t bytes) {
#ifdef KX_HEAP_SANITIZED
  (void)bytes;
#else
  if (bytes < kReserveMin || !g_atomic_int_get(&g_populate_works))
    return;
  static GOnce once = G_ONCE_INIT;
  g_once(&once, setup_once, NULL);
  if (bytes > kReserveMax)
    bytes = kReserveMax;
  // Held together so that each piece is a different block; freed last to
  // first, they join the heap's free top again.
  void *pieces[kReserveMax / kPiece + 1];
  size_t count = 0;
  for (size_t left = bytes; left > 0 && count < G_N_ELEMENTS(pieces);) {
    size_t n = left < kPiece ? left : kPiece;
    void *p = malloc(n);
    if (!p)
      break;
    populate(p, n);
    pieces[count++] = p;
    left -= n;
  }
  while (count > 0)
    free(pieces[--count]);
#endif
}

size_t kx_heap_in_use(void) {
#ifdef KX_HEAP_SANITIZED
  return 0;
#else
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks;
#endif
}
