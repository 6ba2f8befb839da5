// Security helpers: random bytes, subresource integrity, the superuser
// refusal, the list of writable output directories and the hardening hooks
// (which do nothing on this platform).
#include "core/kx_core.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

GPtrArray *kx_extra_writable_dirs = NULL;

// ---------------------------------------------------------------------------
// Random bytes
// ---------------------------------------------------------------------------

// Fills the whole buffer from /dev/urandom; 1 when every byte was read.
static int fill_from_urandom(uint8_t *buf, size_t length) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, buf + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file or a real error
    done += (size_t)n;
  }
  close(fd);
  return done == length;
}

gboolean kx_security_csprng_fill(void *buffer, size_t length) {
  if (!buffer || length == 0) return TRUE;
  uint8_t *buf = (uint8_t *)buffer;
  // getentropy serves at most 256 bytes per call.
  size_t done = 0;
  while (done < length) {
    size_t chunk = length - done < 256 ? length - done : 256;
    if (getentropy(buf + done, chunk) != 0) break;
    done += chunk;
  }
  if (done == length) return TRUE;
  return fill_from_urandom(buf, length) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Subresource integrity
// ---------------------------------------------------------------------------

struct sri_algo {
  const char *prefix;  // exact, lower case, 7 bytes
  GChecksumType type;
};

// Strongest first.
static const sri_algo k_sri_algos[] = {
    {"sha512-", G_CHECKSUM_SHA512},
    {"sha384-", G_CHECKSUM_SHA384},
    {"sha256-", G_CHECKSUM_SHA256},
};
enum { SRI_PREFIX_LEN = 7, SRI_NO_ALGO = 3 };

// Index into k_sri_algos of the algorithm a token names, SRI_NO_ALGO if none.
static int token_algo(const char *token) {
  if (strlen(token) <= 6) return SRI_NO_ALGO;
  for (int i = 0; i < SRI_NO_ALGO; i++)
    if (strncmp(token, k_sri_algos[i].prefix, SRI_PREFIX_LEN) == 0) return i;
  return SRI_NO_ALGO;
}

// Standard Base64 (with padding) of the digest of data; returns owned.
static char *digest_base64(GChecksumType type, const uint8_t *data, size_t length) {
  GChecksum *sum = g_checksum_new(type);
  // g_checksum_update takes a signed length; feed very large inputs in parts.
  while (length > 0) {
    size_t part = length > (size_t)G_MAXSSIZE ? (size_t)G_MAXSSIZE : length;
    g_checksum_update(sum, data, (gssize)part);
    data += part;
    length -= part;
  }
  guint8 raw[64];
  gsize raw_len = sizeof raw;
  g_checksum_get_digest(sum, raw, &raw_len);
  g_checksum_free(sum);
  return g_base64_encode(raw, raw_len);
}

gboolean kx_security_sri_check(const char *integrity, const void *data, size_t length) {
  if (!integrity || !*integrity) return TRUE;
  if (!data || length == 0) return FALSE;

  char **tokens = g_strsplit_set(integrity, " \t\r\n", -1);
  int strongest = SRI_NO_ALGO;
  for (size_t i = 0; tokens[i]; i++) {
    int algo = token_algo(tokens[i]);
    if (algo < strongest) strongest = algo;
  }
  if (strongest == SRI_NO_ALGO) {
    // Only unknown algorithms: they do not block the load.
    g_strfreev(tokens);
    return TRUE;
  }

  char *actual = digest_base64(k_sri_algos[strongest].type, (const uint8_t *)data, length);
  size_t actual_len = strlen(actual);
  gboolean ok = FALSE;
  for (size_t i = 0; tokens[i] && !ok; i++) {
    if (token_algo(tokens[i]) != strongest) continue;
    const char *expected = tokens[i] + SRI_PREFIX_LEN;
    // Options after "?" are ignored.
    size_t expected_len = strcspn(expected, "?");
    if (expected_len == 0) continue;
    if (expected_len == actual_len && memcmp(expected, actual, actual_len) == 0) ok = TRUE;
  }
  g_free(actual);
  g_strfreev(tokens);
  return ok;
}

// ---------------------------------------------------------------------------
// Superuser refusal
// ---------------------------------------------------------------------------

gboolean kx_security_refuse_root(void) {
  if (geteuid() != 0 && getuid() != 0) return TRUE;
  if (g_getenv("KX_ALLOW_ROOT")) {
    g_warning("kestrava: running as root because KX_ALLOW_ROOT is set");
    return TRUE;
  }
  fputs("kestrava: refusing to run as root.\n"
        "  Web browsers process untrusted content; running as root exposes\n"
        "  the whole system if the renderer is compromised.\n"
        "  Re-run as an unprivileged user, or set KX_ALLOW_ROOT=1 to override.\n",
        stderr);
  fflush(stderr);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Writable directories and hardening hooks
// ---------------------------------------------------------------------------

void kx_security_add_writable_dir(const char *path) {
  if (!path || !*path) return;
  if (!kx_extra_writable_dirs) kx_extra_writable_dirs = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(kx_extra_writable_dirs, g_strdup(path));
}

// Process confinement is not available on this platform; the entry point
// calls these hooks all the same so that the start-up order stays one.
void kx_security_sandbox_init(const char *exe_path) {
  (void)exe_path;
}

void kx_security_seccomp_init(void) {}

void kx_security_win32_mitigations_init(void) {}
