// Files the browser keeps for the user (the configuration, the bookmarks,
// the crash-recovery session): replaced whole, through any symbolic link
// the user put in the file's place.
#include "core/kx_core.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

char *kx_profile_file_target(const char *path) {
  char *at = g_strdup(path);
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(at, &st) != 0) {
      if (errno == ENOENT) return at;  // made where the chain points
      g_free(at);
      return NULL;
    }
    if (!S_ISLNK(st.st_mode)) return at;
    char *target = g_file_read_link(at, NULL);
    if (!target) {
      g_free(at);
      errno = EIO;
      return NULL;
    }
    char *next;
    if (g_path_is_absolute(target)) {
      next = target;
    } else {
      char *dir = g_path_get_dirname(at);
      next = g_build_filename(dir, target, NULL);
      g_free(dir);
      g_free(target);
    }
    g_free(at);
    at = next;
  }
  g_free(at);
  errno = ELOOP;
  return NULL;
}

gboolean kx_profile_file_replace(const char *path, const char *data, gssize length, int mode,
                                 GError **error) {
  if (!path || !*path) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, "no path");
    return FALSE;
  }
  char *target = kx_profile_file_target(path);
  if (!target) {
    int saved = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "%s: %s", path,
                g_strerror(saved));
    return FALSE;
  }
  // GLib writes a temporary file beside the target and renames it over;
  // given the link itself, it would replace the link by a plain file.
  gboolean ok = g_file_set_contents_full(target, data ? data : "", data ? length : 0,
                                         G_FILE_SET_CONTENTS_CONSISTENT, mode, error);
  g_free(target);
  return ok;
}
