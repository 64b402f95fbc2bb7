#pragma once
// The kernel's table of TCP sockets as Linux prints it in /proc/net/tcp and /proc/net/tcp6: who
// owns which end of a loopback connection, which listener takes connections to an address, and
// whether a listener we talk to is held by a user we trust. The Node.js copy of the same rule is
// resources/app-tools/lib/socket-table.js; both pass tests/fixtures/listener-ownership.json.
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
  uint64_t inode = 0;  // 0 where unknown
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

// The owners of the listeners that take connections to `target`, picked as the kernel picks: one
// bound to the address itself wins over any wildcard (see socket_table.cpp).
std::vector<uint32_t> listener_owners(const std::vector<SocketEntry>& table,
                                      const Endpoint& target);

// Why a connected loopback socket (our end `local`, the server's `server`) must not be sent a
// secret: the owner of what took it, or no uid when nobody can be seen to have.
struct Refusal {
  std::optional<uint32_t> uid;
  bool operator==(const Refusal&) const = default;
};

// Nothing when the program that took the connection is root's or `euid`'s, else why not.
std::optional<Refusal> untrusted_listener(const std::vector<SocketEntry>& table,
                                          const Endpoint& server, const Endpoint& local,
                                          uint32_t euid);

// Both tables of this network namespace, read afresh; nothing when a table that exists could not be
// read whole (too large, a read error): an empty table would say nobody listens and nobody is
// connected. A missing tcp6 (IPv6 off) is just absent; a missing tcp (/proc showing processes
// only) is a failure.
std::optional<std::vector<SocketEntry>> read_socket_tables();

}  // namespace tvl::net
