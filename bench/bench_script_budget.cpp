// How long page scripts whose loops spend their time in builtins run under
// a script budget of one second, as process CPU and wall time until the
// engine stops them, each case in a process of its own (one that is not
// stopped within the limit is killed and reported so). Goal: each stopped
// with the budget's error within a small fraction of the budget (well
// under 2 s of CPU). Then the cost of the checks on loops that finish:
// a plain counting loop and sorts, under the longest budget.
// Usage: bench_script_budget [LIMIT_S [TEXT]] (LIMIT_S 90 by default; with
// TEXT, only the cases whose name holds it)
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "core/kx_core.h"
#include "script/kx_script.h"

namespace {

struct budget_case {
  const char *name;
  const char *setup;  // run first, under a budget of its own
  const char *loop;   // the run measured
};

// Builds `big`, an array of N numbers in a scrambled order.
#define KX_BIG(n) "var big = []; for (let i = 0; i < " #n "; i++) big.push((i * 7919) % " #n ");"

const budget_case kStopped[] = {
    {"for(;;) big.slice(), 250,000", KX_BIG(250000), "for (;;) big.slice();"},
    {"for(;;) big.slice(), 2,000,000", KX_BIG(2000000), "for (;;) big.slice();"},
    {"for(;;) big.slice().sort(), 250,000", KX_BIG(250000), "for (;;) big.slice().sort();"},
    {"reverse over a Proxy of an array-like", "",
     "Array.prototype.reverse.call(new Proxy({length: 2 ** 53 - 1}, {}));"},
    {"for(;;) reverse over a Proxy, 250,000", KX_BIG(250000) " var p = new Proxy(big, {});",
     "for (;;) Array.prototype.reverse.call(p);"},
    {"join of an array-like", "", "Array.prototype.join.call({length: 2 ** 53 - 1}, '');"},
    {"fill of an array-like", "", "Array.prototype.fill.call({length: 2 ** 53 - 1}, 0);"},
    {"Float64Array sort, 2^24 scrambled", "var f = new Float64Array(2 ** 24);"
     " for (let i = 0; i < f.length; i++) f[i] = (i * 2654435761) % 4294967296;",
     "f.sort();"},
};

const budget_case kFinished[] = {
    {"counting loop, 30,000,000", "", "for (let i = 0; i < 3e7; i++) {}"},
    {"big.slice().sort(), 250,000, once", KX_BIG(250000), "big.slice().sort();"},
    {"big.slice().sort((a, b) => a - b), 250,000", KX_BIG(250000),
     "big.slice().sort((a, b) => a - b);"},
    {"Float64Array sort, 4,000,000", "var f = new Float64Array(4e6).map(() => Math.random());",
     "f.slice().sort();"},
    {"reverse over a Proxy, 250,000, 10 times", KX_BIG(250000) " var p = new Proxy(big, {});",
     "for (let i = 0; i < 10; i++) Array.prototype.reverse.call(p);"},
};

struct run_result {
  double cpu_ms;
  double wall_ms;
  char text[200];
};

// In the child: sets the budget, runs the case, writes the result.
void run_child(const budget_case &c, int budget_ms, int fd) {
  kx_config_init();
  kx_config_mut()->js_eval_budget_ms = 60000;
  kx_js *js = kx_js_new(NULL, NULL, NULL, NULL, NULL, NULL);
  if (!js) _exit(2);
  if (c.setup[0]) g_free(kx_js_eval_source(js, c.setup, "setup"));
  kx_config_mut()->js_eval_budget_ms = budget_ms;
  run_result r = {};
  double cpu = bench_cpu_ms();
  int64_t wall = g_get_monotonic_time();
  char *out = kx_js_eval_source(js, c.loop, "loop");
  r.cpu_ms = bench_cpu_ms() - cpu;
  r.wall_ms = (double)(g_get_monotonic_time() - wall) / 1000.0;
  g_strlcpy(r.text, out ? out : "<null>", sizeof r.text);
  g_free(out);
  if (write(fd, &r, sizeof r) != (ssize_t)sizeof r) _exit(3);
  _exit(0);
}

// Runs one case in a child process; 0 when it was not stopped in time.
int run_case(const budget_case &c, int budget_ms, int limit_s, run_result *r) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    run_child(c, budget_ms, fds[1]);
  }
  close(fds[1]);
  int64_t end = g_get_monotonic_time() + (int64_t)limit_s * G_USEC_PER_SEC;
  int status = 0, done = 0;
  while (!done && g_get_monotonic_time() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      done = 1;
    else
      g_usleep(20000);
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  int got = done && read(fds[0], r, sizeof *r) == (ssize_t)sizeof *r;
  close(fds[0]);
  return got;
}

}  // namespace

int main(int argc, char **argv) {
  int limit_s = argc > 1 ? atoi(argv[1]) : 90;
  if (limit_s < 1) limit_s = 90;
  const char *only = argc > 2 ? argv[2] : "";
  printf("Under a 1000 ms budget (each case killed after %d s):\n", limit_s);
  printf("  %-44s %10s %10s  %s\n", "case", "CPU ms", "wall ms", "result");
  for (const budget_case &c : kStopped) {
    if (!strstr(c.name, only)) continue;
    run_result r = {};
    if (run_case(c, 1000, limit_s, &r))
      printf("  %-44s %10.0f %10.0f  %s\n", c.name, r.cpu_ms, r.wall_ms, r.text);
    else
      printf("  %-44s %10s %10s  not stopped within %d s\n", c.name, "-", "-", limit_s);
    fflush(stdout);
  }
  printf("Loops that finish, under a 60000 ms budget:\n");
  for (const budget_case &c : kFinished) {
    if (!strstr(c.name, only)) continue;
    run_result r = {};
    if (run_case(c, 60000, limit_s, &r))
      printf("  %-44s %10.0f %10.0f  %s\n", c.name, r.cpu_ms, r.wall_ms, r.text);
    else
      printf("  %-44s %10s %10s  not finished within %d s\n", c.name, "-", "-", limit_s);
    fflush(stdout);
  }
  return 0;
}
