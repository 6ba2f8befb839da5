// Shared by the fuzz targets: a private home for the files a target writes
// and reads back (XDG folders set before GLib reads them), and a reader that
// turns the fuzzer's bytes into choices, numbers and texts.
//
// Every target defines LLVMFuzzerTestOneInput; libFuzzer calls it in the
// fuzz build, fuzz/replay_main.cpp in the release and sanitizer builds.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The process's private folder: "config", "data", "cache" and "runtime"
// below a fresh temporary folder (in /dev/shm when writable), named in
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and HOME;
// removed when the process exits.
// Call it before anything asks GLib for a user folder (GLib reads them
// once). Also turns off proxies and sets KX_ALLOW_ROOT, as the tests do.
const std::string &kx_fuzz_home(void);

// Writes `size` bytes to `path` (created or truncated); 1 on success.
int kx_fuzz_write_file(const std::string &path, const void *data, size_t size);

// `block` cut into the lines libcurl hands a header callback one at a
// time: each with its "\n", the last without one when the block does not
// end in one.
inline std::vector<std::string> kx_fuzz_header_lines(const std::string &block) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    end = end == std::string::npos ? block.size() : end + 1;
    lines.push_back(block.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Reads the fuzzer's bytes front to back; past the end every read gives 0
// (or the empty text), so a target never needs to check what is left.
struct kx_fuzz_bytes {
  const uint8_t *p;
  size_t n;

  kx_fuzz_bytes(const uint8_t *data, size_t size) : p(data), n(size) {}
  int empty() const { return n == 0; }
  uint8_t u8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | u8();
    return v;
  }
  // A number in [0, count) (0 for count 0).
  uint32_t pick(uint32_t count) { return count ? u8() % count : 0; }
  // A number for a call argument: small integers mostly, and now and then
  // one of the values that break arithmetic (NaN, the infinities, huge,
  // tiny and negative numbers, the largest integers).
  double number() {
    static const double kSpecial[] = {NAN,     INFINITY, -INFINITY, 1e308,  -1e308, 1e-308,
                                      -0.0,    1e9,      -1e9,      4e9,    2147483648.0,
                                      -2147483649.0,     9007199254740993.0, 65536, 0.5,
                                      -1,      3.4e38,   1e15};
    uint8_t kind = u8();
    if (kind < 160) return (double)(int)(u8() % 64) - 8;
    if (kind < 200) return (double)(int16_t)(u8() << 8 | u8()) / 16.0;
    if (kind < 232) return kSpecial[u8() % (sizeof kSpecial / sizeof kSpecial[0])];
    double d;
    uint64_t bits = (uint64_t)u32() << 32 | u32();
    memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to `max` bytes taken as they are (the length comes first).
  std::string text(size_t max) {
    size_t len = u8();
    if (len > max) len = max;
    if (len > n) len = n;
    std::string s((const char *)p, len);
    p += len;
    n -= len;
    return s;
  }
  // Everything that is left.
  std::string rest() {
    std::string s((const char *)p, n);
    p += n;
    n = 0;
    return s;
  }
};

// A number written as JavaScript source: NaN, Infinity and -Infinity by
// name, others with enough digits to come back the same.
std::string kx_fuzz_js_number(double d);
// The next number as a call argument of the canvas and WebGL interpreters.
inline std::string kx_fuzz_js_call_number(kx_fuzz_bytes &in) { return kx_fuzz_js_number(in.number()); }

// A JavaScript string literal of `text` (every byte outside printable
// ASCII, quotes and backslashes escaped as \xNN).
std::string kx_fuzz_js_string(const std::string &text);
