// For the fuzz targets whose inputs can name addresses (pages, answers
// that redirect): nothing they ask for leaves the machine or depends on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "core/kx_core.h"
#include "net/kx_net.h"

// Every request of the process goes through a proxy address on 127.0.0.1
// whose port is held (bound, never listening), so each connection is
// refused at once: no name is looked up and no other host or port is
// reached, whatever URL an input spells. Hosts in `direct` (a no_proxy
// list such as "127.0.0.1", or NULL for none) are reached directly: a
// target's own loopback server. Call once, after kx_config_init and
// before the first request; the port stays held until the process ends.
inline void kx_fuzz_no_network(const char *direct) {
  static int held = -1;
  if (held < 0) {
    held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (held < 0 || bind(held, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        getsockname(held, (struct sockaddr *)&addr, &len) != 0)
      abort();
    std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    kx_net_set_proxy_override(proxy.c_str());
  }
  for (const char *v : {"no_proxy", "NO_PROXY"}) g_unsetenv(v);
  kx_config_set_string(&kx_config_mut()->no_proxy, direct ? direct : "");
}
