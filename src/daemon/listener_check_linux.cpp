#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "common/socket_diag.h"
#include "daemon/listener_check.h"

namespace tvl::daemon {
namespace {

std::optional<net::Endpoint> endpoint(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  e.port = port;
  in_addr v4{};
  if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v4.s_addr);
    e.address = net::ipv4(b[0], b[1], b[2], b[3]);
    return e;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    std::copy(v6.s6_addr, v6.s6_addr + 16, e.address.begin());
    return e;
  }
  return std::nullopt;
}

std::string foreign(uint16_t port, uint32_t uid) {
  return "监听端口 " + std::to_string(port) + " 的程序属于另一个用户（uid " + std::to_string(uid) +
         "），未发送 API token";
}

std::string unknown(uint16_t port) {
  return "无法确认监听端口 " + std::to_string(port) + " 的程序属于谁，未发送 API token";
}

}  // namespace

std::optional<std::string> untrusted_listener(const std::string& server_ip, uint16_t server_port,
                                              const std::string& local_ip, uint16_t local_port) {
  auto server = endpoint(server_ip, server_port);
  auto ours = endpoint(local_ip, local_port);
  if (!server || !ours) return unknown(server_port);
  auto table = net::read_connection(*ours, *server);
  if (!table) return unknown(server_port);
  auto refusal = net::untrusted_listener(*table, *server, *ours, ::geteuid());
  if (!refusal) return std::nullopt;
  return refusal->uid ? foreign(server_port, *refusal->uid) : unknown(server_port);
}

}  // namespace tvl::daemon
