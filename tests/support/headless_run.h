// Runs the built kestrava binary in headless mode for end-to-end tests.
#pragma once

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/child_env.h"

struct kx_headless_run {
  int status = -1;  // exit status; -1 when the binary did not run or end normally
  std::string out, err;
};

// Runs $KX_BINARY --headless with `options`, then `args`, in an environment
// of its own: PATH, the font configuration and the XDG folders of the test,
// GSlice's setting (scripts/tsan sets it), HOME `home`, root allowed, no
// disk cache, C.UTF-8, then `extra_env` ("NAME=value" lines), and the test's
// sanitizer options followed by any ASAN_OPTIONS of `extra_env`. A line of
// `extra_env` that is a name alone leaves that variable out ("KX_NO_CACHE":
// the run keeps a disk cache in the test's XDG cache folder). Without
// KX_BINARY nothing runs (status -1).
inline kx_headless_run kx_run_headless(const std::string &home,
                                       const std::vector<std::string> &options,
                                       const std::vector<std::string> &args,
                                       const std::vector<std::string> &extra_env = {}) {
  const char *bin = g_getenv("KX_BINARY");
  kx_headless_run r;
  if (!bin) return r;
  std::vector<std::string> all{bin, "--headless"};
  all.insert(all.end(), options.begin(), options.end());
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back((char *)a.c_str());
  argv.push_back(NULL);
  std::vector<std::string> env;
  for (const char *v : {"PATH", "FONTCONFIG_FILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                        "XDG_CACHE_HOME", "G_SLICE"}) {
    const char *value = g_getenv(v);
    if (value) env.push_back(std::string(v) + "=" + value);
  }
  env.push_back("HOME=" + home);
  env.push_back("KX_ALLOW_ROOT=1");
  env.push_back("KX_NO_CACHE=1");
  env.push_back("LC_ALL=C.UTF-8");
  std::string asan_extra;
  for (const std::string &e : extra_env) {
    if (e.find('=') == std::string::npos) {
      for (size_t i = env.size(); i-- > 0;)
        if (env[i].rfind(e + "=", 0) == 0) env.erase(env.begin() + (long)i);
    } else if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan_extra = e.substr(sizeof "ASAN_OPTIONS=" - 1);
    } else {
      env.push_back(e);
    }
  }
  std::string asan = kx_child_asan_options(asan_extra);
  if (!asan.empty()) env.push_back(asan);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back((char *)e.c_str());
  envp.push_back(NULL);
  char *out = NULL, *err = NULL;
  int wait = 0;
  if (!g_spawn_sync(NULL, argv.data(), envp.data(), G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait,
                    NULL))
    return r;
  r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free(out);
  g_free(err);
  return r;
}
