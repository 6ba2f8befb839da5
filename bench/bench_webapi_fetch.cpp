// fetch() from a page's script context against a loopback server, beside
// the curl command making the same transfers in one process:
//   - 1,000 sequential fetches of a 1 KB resource (each awaited, its text
//     read) and 1,000 concurrent ones (all started at once, then awaited);
//     curl fetches the same URLs one after another, and six at a time (the
//     browser's per-origin limit). Goal: concurrent at most 1.5x curl.
//   - 100 fetches of a 1 MB body read as text and as an ArrayBuffer, against
//     curl fetching the same 100 bodies; and the same reads at 64 KB and
//     256 KB, whose bytes per second show whether body reads stay linear in
//     size.
//
// The server is a small epoll loop on one thread (keep-alive); the path
// /<size>/<n> answers <size> bytes, so it is never what is measured.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>

#include <glib/gstdio.h>

#include "bindings/kx_bindings.h"
#include "core/kx_core.h"
#include "net/kx_net.h"
#include "webapi/kx_webapi.h"

namespace {

// ---------------------------------------------------------------------------
// Lean loopback server: GET /<size>/<anything> answers <size> bytes
// ---------------------------------------------------------------------------

struct LeanConn {
  std::string in, out;
  size_t sent = 0;
};

class LeanServer {
 public:
  LeanServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, (sockaddr *)&a, sizeof a) != 0 || listen(listen_fd_, 1024) != 0) {
      perror("bench_webapi_fetch: server");
      abort();
    }
    socklen_t len = sizeof a;
    getsockname(listen_fd_, (sockaddr *)&a, &len);
    port_ = ntohs(a.sin_port);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    add(listen_fd_);
    add(stop_fd_);
    thread_ = std::thread([this] { loop(); });
  }
  ~LeanServer() {
    uint64_t v = 1;
    (void)!write(stop_fd_, &v, sizeof v);
    thread_.join();
    for (auto &c : conns_) close(c.first);
    close(listen_fd_);
    close(stop_fd_);
    close(ep_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  const std::string &reply_for(size_t size) {
    auto it = replies_.find(size);
    if (it != replies_.end()) return it->second;
    std::string body(size, 'k');
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(size) + "\r\n\r\n" + body;
    return replies_.emplace(size, std::move(reply)).first->second;
  }
  void add(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
  }
  void drop(int fd) {
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns_.erase(fd);
  }
  void want(int fd, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e);
  }
  bool flush(int fd, LeanConn &c) {
    while (c.sent < c.out.size()) {
      ssize_t n = send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += (size_t)n;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        want(fd, EPOLLIN | EPOLLOUT);
        return true;
      }
      return false;
    }
    c.out.clear();
    c.sent = 0;
    want(fd, EPOLLIN);
    return true;
  }
  bool readable(int fd, LeanConn &c) {
    char buf[16384];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, (size_t)n);
        continue;
      }
      if (n == 0) return false;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    // Requests carry no body: each head ends a request. The size is the
    // number after "GET /".
    size_t at;
    while ((at = c.in.find("\r\n\r\n")) != std::string::npos) {
      size_t path = c.in.find(' ');
      size_t size = path != std::string::npos && path < at ? strtoul(c.in.c_str() + path + 2, NULL, 10)
                                                            : 0;
      c.in.erase(0, at + 4);
      c.out += reply_for(size);
    }
    return flush(fd, c);
  }
  void loop() {
    epoll_event events[256];
    for (;;) {
      int n = epoll_wait(ep_, events, 256, -1);
      if (n < 0 && errno == EINTR) continue;
      for (int i = 0; i < n; i++) {
        int fd = events[i].data.fd;
        if (fd == stop_fd_) return;
        if (fd == listen_fd_) {
          int c;
          while ((c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            conns_[c];
            add(c);
          }
          continue;
        }
        auto it = conns_.find(fd);
        if (it == conns_.end()) continue;
        bool ok = true;
        if (events[i].events & EPOLLIN) ok = readable(fd, it->second);
        if (ok && (events[i].events & EPOLLOUT)) ok = flush(fd, it->second);
        if (!ok || (events[i].events & (EPOLLHUP | EPOLLERR))) drop(fd);
      }
    }
  }

  std::map<size_t, std::string> replies_;
  int listen_fd_ = -1, ep_ = -1, stop_fd_ = -1, port_ = 0;
  std::unordered_map<int, LeanConn> conns_;
  std::thread thread_;
};

LeanServer *g_server = nullptr;
int g_round = 0;

// ---------------------------------------------------------------------------
// fetch() in a page
// ---------------------------------------------------------------------------

void log_line(const char *line, void *) { fprintf(stderr, "bench_webapi_fetch: page said: %s\n", line); }

// A page on the server's origin, with its document and polyfills installed.
struct Page {
  kx_js *js;
  kx_node *doc;
  Page() {
    js = kx_js_new(log_line, nullptr, nullptr, nullptr, nullptr, nullptr);
    doc = kx_html_parse("<!doctype html><title>bench</title><body></body>", -1);
    kx_js_run_scripts_in_doc(js, doc, (g_server->base() + "/").c_str());
  }
  ~Page() {
    kx_js_free(js);
    kx_node_free(doc);
  }
  std::string eval(const std::string &source) {
    char *out = kx_js_eval_source(js, source.c_str(), "bench");
    std::string text = out ? out : "(null)";
    g_free(out);
    return text;
  }
  // Runs `body` (an async function body that returns a string) and pumps
  // the main loop until it has settled; aborts on a wrong answer.
  void run(const std::string &body, const std::string &expected) {
    eval("var R = null; (async () => {" + body + "})().then(v => { R = String(v); },"
         " e => { R = 'failed: ' + e; });");
    while (eval("R === null") == "true") g_main_context_iteration(NULL, TRUE);
    std::string got = eval("R");
    if (got != expected) {
      fprintf(stderr, "bench_webapi_fetch: got %s, wanted %s\n", got.c_str(), expected.c_str());
      abort();
    }
  }
};

// The URL prefix of a fresh round of `size`-byte resources (never cached).
std::string prefix(size_t size) {
  return g_server->base() + "/" + std::to_string(size) + "/r" + std::to_string(g_round++) + "-";
}

void BM_FetchSequential1KB(benchmark::State &state) {
  Page page;
  for (auto _ : state)
    page.run("var n = 0, p = '" + prefix(1024) +
                 "'; for (var i = 0; i < 1000; i++) n += (await (await fetch(p + i)).text()).length;"
                 " return n;",
             "1024000");
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FetchConcurrent1KB(benchmark::State &state) {
  Page page;
  for (auto _ : state)
    page.run("var all = [], p = '" + prefix(1024) +
                 "'; for (var i = 0; i < 1000; i++) all.push(fetch(p + i).then(r => r.text()));"
                 " return (await Promise.all(all)).reduce((n, t) => n + t.length, 0);",
             "1024000");
  state.SetItemsProcessed(state.iterations() * 1000);
}

// 100 fetches of `size` bytes, each read as text or as an ArrayBuffer.
void fetch_bodies(benchmark::State &state, const char *reader, const char *length) {
  size_t size = (size_t)state.range(0);
  Page page;
  for (auto _ : state)
    page.run("var n = 0, p = '" + prefix(size) + "'; for (var i = 0; i < 100; i++)"
             " n += (await (await fetch(p + i))." + reader + "())." + length + "; return n;",
             std::to_string(size * 100));
  state.SetBytesProcessed((int64_t)(state.iterations() * 100 * size));
}

void BM_FetchBodiesAsText(benchmark::State &state) { fetch_bodies(state, "text", "length"); }
void BM_FetchBodiesAsArrayBuffer(benchmark::State &state) {
  fetch_bodies(state, "arrayBuffer", "byteLength");
}

// ---------------------------------------------------------------------------
// The curl command, same transfers, one process
// ---------------------------------------------------------------------------

// `count` URLs of `size` bytes, `parallel` at a time (1: one after another).
void curl_transfers(benchmark::State &state, size_t size, int count, int parallel) {
  char *dir = g_dir_make_tmp("kx-bench-curl-XXXXXX", NULL);
  std::string config = std::string(dir) + "/urls.conf";
  std::string par = std::to_string(parallel);
  for (auto _ : state) {
    state.PauseTiming();
    std::string text, p = prefix(size);
    for (int i = 0; i < count; i++) text += "url = \"" + p + std::to_string(i) + "\"\noutput = \"/dev/null\"\n";
    g_file_set_contents(config.c_str(), text.c_str(), -1, NULL);
    // -q first: no ~/.curlrc.
    const char *seq[] = {"curl", "-q", "-s", "--fail", "-K", config.c_str(), NULL};
    const char *con[] = {"curl", "-q", "-s", "--fail", "--parallel", "--parallel-max", par.c_str(),
                         "-K", config.c_str(), NULL};
    state.ResumeTiming();
    int wait_status = 0;
    GError *error = NULL;
    if (!g_spawn_sync(NULL, (char **)(parallel > 1 ? con : seq), NULL, G_SPAWN_SEARCH_PATH, NULL,
                      NULL, NULL, NULL, &wait_status, &error) ||
        !g_spawn_check_wait_status(wait_status, NULL)) {
      state.SkipWithError(error ? error->message : "curl failed");
      g_clear_error(&error);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed((int64_t)(state.iterations() * count * size));
  g_unlink(config.c_str());
  g_rmdir(dir);
  g_free(dir);
}

void BM_CurlSequential1KB(benchmark::State &state) { curl_transfers(state, 1024, 1000, 1); }
void BM_CurlConcurrent1KB(benchmark::State &state) { curl_transfers(state, 1024, 1000, 6); }
void BM_CurlBodies(benchmark::State &state) {
  curl_transfers(state, (size_t)state.range(0), 100, 1);
}

}  // namespace

BENCHMARK(BM_FetchSequential1KB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSequential1KB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchConcurrent1KB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlConcurrent1KB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchBodiesAsText)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchBodiesAsArrayBuffer)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlBodies)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  // Cookie jars, state files and the compiled-script cache go to a folder
  // of their own; no proxy.
  char *home = g_dir_make_tmp("kx-bench-fetch-XXXXXX", NULL);
  const char *const folders[][2] = {
      {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}};
  for (const auto &f : folders) {
    char *dir = g_build_filename(home, f[1], NULL);
    g_mkdir_with_parents(dir, 0700);
    g_setenv(f[0], dir, TRUE);
    g_free(dir);
  }
  for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    g_unsetenv(v);
  g_setenv("KX_NO_CACHE", "1", TRUE);
  kx_config_init();
  kx_net_init();
  kx_bindings_init();
  kx_webapi_init();
  kx_bcache_init();
  g_server = new LeanServer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_server;
  kx_bcache_shutdown();
  kx_net_shutdown();
  kx_config_shutdown();
  char *cmd = g_strdup_printf("rm -rf '%s'", home);
  (void)!system(cmd);
  g_free(cmd);
  g_free(home);
  return 0;
}
