// kx_test_asan is 1 in builds with AddressSanitizer. It keeps freed memory
// from being handed out again for a long while and reports any access to
// it at once, so a loop that churns the allocator to make a stale pointer
// show needs only a few rounds there; the release run keeps the full count.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr int kx_test_asan = 1;
#else
constexpr int kx_test_asan = 0;
#endif
