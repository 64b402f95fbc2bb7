#pragma once
// The kernel's table of TCP sockets as Linux prints it in /proc/net/tcp and /proc/net/tcp6: who
// owns which end of a loopback connection, and which user listens on a port.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tvl::net {

// An IPv6 address; IPv4 addresses are held in their mapped form (::ffff:a.b.c.d).
using Address = std::array<uint8_t, 16>;

struct Endpoint {
  Address address{};
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

enum class TcpState : uint8_t { kEstablished = 0x01, kListen = 0x0a, kOther = 0xff };

struct SocketEntry {
  Endpoint local;
  Endpoint remote;
  TcpState state = TcpState::kOther;
  uint32_t uid = 0;
};

Address ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
bool is_unspecified(const Address& a);      // :: or 0.0.0.0
bool is_ipv4_mapped(const Address& a);

// Parses the text of /proc/net/tcp or tcp6 (the header line and malformed lines are skipped).
std::vector<SocketEntry> parse_socket_table(std::string_view text);

// The owner of the socket at the other end of a loopback connection whose own end is `ours` and
// whose other end is `theirs`.
std::optional<uint32_t> peer_owner(const std::vector<SocketEntry>& table, const Endpoint& ours,
                                   const Endpoint& theirs);

// The owners of listeners that take connections to `target` (its own address, or any address).
std::vector<uint32_t> listener_owners(const std::vector<SocketEntry>& table,
                                      const Endpoint& target);

// Both tables of this network namespace, read afresh.
std::vector<SocketEntry> read_socket_tables();

}  // namespace tvl::net
