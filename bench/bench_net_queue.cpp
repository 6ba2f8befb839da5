// Throughput of the request queue against a loopback server: 1,000 GET
// requests of 10 KB queued at once, in requests per second, beside the curl
// command fetching the same 1,000 URLs with six transfers at a time in one
// process. Then a memory check: 100,000 requests through the queue with
// resident memory sampled every 10,000; it must stay flat.
//
// The server is a small epoll loop on one thread (keep-alive, any path
// answers 10 KB), fast enough that it is never what is measured.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glib/gstdio.h>

#include "core/kx_core.h"
#include "net/kx_net.h"

namespace {

// Shared by the server, which builds its reply from it, and by on_done, which counts a response of
// another length as failed.
const size_t kBodySize = 10 * 1024;

// ---------------------------------------------------------------------------
// Lean loopback server
// ---------------------------------------------------------------------------

struct LeanConn {
  // Received bytes that do not yet make up a complete request head.
  std::string in;
  // Replies still to be written. Several can be queued here one after another when heads arrive
  // together.
  std::string out;
  // How much of `out` has already been sent. It goes back to 0 together with clearing `out`.
  size_t sent = 0;
};

// One thread runs loop() and owns the epoll set's connections. Other threads only read the port
// and the atomic counters, and stop the loop through the eventfd, so conns_ needs no lock.
class LeanServer {
 public:
  LeanServer() {
    std::string body(kBodySize, 'k');
    // Built once, so answering a request is just an append. Content-Length (10240 here) lets the
    // client find the end of the body while the connection stays open.
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one; getsockname below reads it back for
    // base().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, (sockaddr *)&a, sizeof a) != 0 || listen(listen_fd_, 1024) != 0) {
      perror("bench_net_queue: server");
      abort();
    }
    socklen_t len = sizeof a;
    getsockname(listen_fd_, (sockaddr *)&a, &len);
    port_ = ntohs(a.sin_port);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    add(listen_fd_);
    add(stop_fd_);
    // The thread starts last because loop() uses the descriptors, the epoll set and reply_ without
    // any locking.
    thread_ = std::thread([this] { loop(); });
  }
  // Writing to the eventfd wakes epoll_wait even when no connection is active. The join has to
  // come before the closes: until loop() has returned, it may still use these descriptors and
  // change conns_.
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
  long requests() const { return requests_.load(); }
  long connections() const { return connections_.load(); }

 private:
  // Registration is level-triggered, so a descriptor keeps being reported for as long as it has
  // unread input.
  void add(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
  }
  // Erasing the entry destroys its LeanConn, so a reference to it must not be used after this
  // call.
  void drop(int fd) {
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns_.erase(fd);
  }
  // Writes what is pending; asks for EPOLLOUT while the socket is full.
  bool flush(int fd, LeanConn &c) {
    // send may take only part of the data. If it accepts 4,000 bytes, `sent` becomes 4000 and the
    // next attempt starts at that offset.
    while (c.sent < c.out.size()) {
      ssize_t n = send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += (size_t)n;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT;
        e.data.fd = fd;
        epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e);
        // A full socket is not a failure: true keeps the connection, and loop() calls flush again
        // once EPOLLOUT is reported.
        return true;
      }
      return false;
    }
    c.out.clear();
    c.sent = 0;
    epoll_event e{};
    // Back to input only. With level triggering, a writable socket that still asked for EPOLLOUT
    // would wake the loop continuously with nothing to send.
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e);
    return true;
  }
  // Reads until the socket would block, then queues one reply per complete head. Returns false
  // when the peer has closed or on an error, which makes loop() drop the connection.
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
    // Requests carry no body: each head ends a request.
    size_t at;
    while ((at = c.in.find("\r\n\r\n")) != std::string::npos) {
      // The blank line is four bytes, hence at + 4. An incomplete head after it stays in `in`
      // until more bytes arrive; two complete heads in one read queue two replies.
      c.in.erase(0, at + 4);
      c.out += reply_;
      requests_++;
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
          // One event can stand for several waiting connections, so this accepts until the
          // non-blocking listener has no more to give.
          while ((c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The subscript alone inserts an empty LeanConn, which later events for this
            // descriptor look up.
            conns_[c];
            connections_++;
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

  std::string reply_;
  int listen_fd_ = -1, ep_ = -1, stop_fd_ = -1, port_ = 0;
  std::unordered_map<int, LeanConn> conns_;
  // Incremented by the server thread and read from the benchmark thread, hence atomic.
  std::atomic<long> requests_{0}, connections_{0};
  std::thread thread_;
};

// Set in main before the benchmarks run and deleted after they finish.
LeanServer *g_server = nullptr;

// ---------------------------------------------------------------------------
// Through the queue
// ---------------------------------------------------------------------------

struct Batch {
  // Counts failed requests too, so pump_until_done still ends when some of them fail.
  int done = 0;
  int failed = 0;
  uint64_t bytes = 0;
  int to_queue = 0;  // requests still to queue (memory check)
  int next = 0;
  std::string prefix;
};

void queue_next(Batch *b);

// Each completion starts at most one further request, which holds the number in flight steady
// during the memory check. The thousand-request benchmark leaves to_queue at 0, so nothing is
// refilled there.
void on_done(GObject *, GAsyncResult *result, gpointer user) {
  Batch *b = (Batch *)user;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  if (!r || r->error || r->status != 200 || r->body->len != kBodySize) b->failed++;
  if (r) b->bytes += r->body->len;
  kx_response_free(r);
  g_clear_error(&error);
  b->done++;
  if (b->to_queue > 0) queue_next(b);
}

void queue_next(Batch *b) {
  b->to_queue--;
  std::string url = b->prefix + std::to_string(b->next++);
  kx_net_fetch_async(url.c_str(), NULL, NULL, on_done, b);
}

// Callbacks run while this iterates the default main context, blocking between events. The Batch
// must outlive its requests, since each callback holds a pointer to it.
void pump_until_done(Batch *b, int total) {
  while (b->done < total) g_main_context_iteration(NULL, TRUE);
}

// The round is part of the path (/r0/0 to /r0/999, then /r1/0), so rounds within one run do not
// share URLs.
std::vector<std::string> thousand_urls(int round) {
  std::vector<std::string> urls;
  for (int i = 0; i < 1000; i++)
    urls.push_back(g_server->base() + "/r" + std::to_string(round) + "/" + std::to_string(i));
  return urls;
}

void BM_QueueThousandRequests(benchmark::State &state) {
  int round = 0;
  // The server outlives a single run of this function, so only the difference from this starting
  // count belongs to the run.
  long connections_before = g_server->connections();
  for (auto _ : state) {
    Batch b;
    std::vector<std::string> urls = thousand_urls(round++);
    for (const std::string &u : urls) kx_net_fetch_async(u.c_str(), NULL, NULL, on_done, &b);
    pump_until_done(&b, 1000);
    if (b.failed) {
      fprintf(stderr, "bench_net_queue: %d of 1000 requests failed\n", b.failed);
      abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["connections_per_1000"] =
      (double)(g_server->connections() - connections_before) / (double)state.iterations();
}

// ---------------------------------------------------------------------------
// The curl command, same URLs, six at a time, one process
// ---------------------------------------------------------------------------

void BM_CurlCommandThousandRequests(benchmark::State &state) {
  char *dir = g_dir_make_tmp("kx-bench-curl-XXXXXX", NULL);
  std::string config = std::string(dir) + "/urls.conf";
  int round = 0;
  long connections_before = g_server->connections();
  for (auto _ : state) {
    // Writing the URL list is kept out of the timing; starting the curl process is included.
    state.PauseTiming();
    std::string text;
    for (const std::string &u : thousand_urls(100000 + round++))
      text += "url = \"" + u + "\"\noutput = \"/dev/null\"\n";
    g_file_set_contents(config.c_str(), text.c_str(), -1, NULL);
    // -q first: no ~/.curlrc.
    const char *argv[] = {"curl", "-q", "-s", "--fail", "--parallel", "--parallel-max", "6", "-K",
                          config.c_str(), NULL};
    state.ResumeTiming();
    int wait_status = 0;
    GError *error = NULL;
    if (!g_spawn_sync(NULL, (char **)argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL,
                      &wait_status, &error) ||
        !g_spawn_check_wait_status(wait_status, NULL)) {
      // `error` is set only if the process could not be spawned. A non-zero exit status leaves it
      // NULL and gets the fixed message.
      state.SkipWithError(error ? error->message : "curl failed");
      g_clear_error(&error);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  // Guards the division when no iteration was counted.
  if (state.iterations())
    state.counters["connections_per_1000"] =
        (double)(g_server->connections() - connections_before) / (double)state.iterations();
  // The file goes first, because g_rmdir removes only an empty folder.
  g_unlink(config.c_str());
  g_rmdir(dir);
  g_free(dir);
}

// ---------------------------------------------------------------------------
// Memory over 100,000 requests
// ---------------------------------------------------------------------------

long rss_kb(void) {
  char *text = NULL;
  // Stays -1 if the status file cannot be read or has no VmRSS line.
  long kb = -1;
  if (g_file_get_contents("/proc/self/status", &text, NULL, NULL)) {
    const char *line = strstr(text, "VmRSS:");
    // Skips the six characters of "VmRSS:"; strtol passes over the blanks and stops before the
    // unit.
    if (line) kb = strtol(line + 6, NULL, 10);
  }
  g_free(text);
  return kb;
}

void BM_QueueMemoryOver100kRequests(benchmark::State &state) {
  // At most 64 requests are outstanding at once, so the samples do not include a backlog of
  // 100,000 queued requests.
  const int total = 100000, step = 10000, window = 64;
  for (auto _ : state) {
    Batch b;
    b.prefix = g_server->base() + "/m/";
    b.to_queue = total;
    // These 64 calls leave to_queue at 99,936. Completions then queue one each until it reaches 0,
    // and the last 64 drain without a refill.
    for (int i = 0; i < window; i++) queue_next(&b);
    std::vector<long> samples;
    // Takes ten samples, at 10,000 to 100,000 completions, so samples[1] is the one at 20,000.
    for (int mark = step; mark <= total; mark += step) {
      pump_until_done(&b, mark);
      samples.push_back(rss_kb());
      fprintf(stderr, "bench_net_queue: after %6d requests VmRSS %ld kB\n", mark, samples.back());
    }
    if (b.failed) {
      fprintf(stderr, "bench_net_queue: %d requests failed\n", b.failed);
      abort();
    }
    // The first samples include start-up (libcurl, TLS, thread stacks).
    long growth = samples.back() - samples[1];
    state.counters["rss_first_kB"] = (double)samples.front();
    state.counters["rss_last_kB"] = (double)samples.back();
    state.counters["rss_growth_20k_to_100k_kB"] = (double)growth;
    // Growth above 4 MiB is reported but does not abort the run, unlike failed requests.
    if (growth > 4096)
      fprintf(stderr, "bench_net_queue: resident memory grew by %ld kB from 20,000 to 100,000 requests\n",
              growth);
  }
  state.SetItemsProcessed(state.iterations() * total);
}

}  // namespace

// Wall time is used here because much of the work happens outside the calling thread: in the
// server thread, or in the curl process for the next benchmark.
BENCHMARK(BM_QueueThousandRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommandThousandRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
// A single iteration already makes 100,000 requests, so the library is not left to choose a count.
BENCHMARK(BM_QueueMemoryOver100kRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv) {
  // Cookie jars and state files go to a folder of their own.
  char *home = g_dir_make_tmp("kx-bench-net-XXXXXX", NULL);
  const char *const folders[][2] = {
      {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}};
  // The variables are set before kx_config_init and kx_net_init, so both start with the private
  // folders in place.
  for (const auto &f : folders) {
    char *dir = g_build_filename(home, f[1], NULL);
    g_mkdir_with_parents(dir, 0700);
    g_setenv(f[0], dir, TRUE);
    g_free(dir);
  }
  // Without proxy variables, the loopback requests go straight to the server; the curl child
  // inherits this environment as well.
  for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    g_unsetenv(v);
  kx_config_init();
  kx_net_init();
  g_server = new LeanServer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_server;
  kx_net_shutdown();
  kx_config_shutdown();
  char *cmd = g_strdup_printf("rm -rf '%s'", home);
  (void)!system(cmd);
  g_free(cmd);
  g_free(home);
  return 0;
}
