#include "common/socket_table.h"

#include "common/file_read.h"

namespace tvl::net {
namespace {

// /proc/net/tcp* can be large on a busy machine, but not this large.
constexpr size_t kMaxTableBytes = 64 << 20;

std::optional<uint32_t> hex_value(std::string_view s, size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

std::optional<uint32_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The kernel prints each 32-bit word of the address in the machine's byte order.
void put_word(uint8_t* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

// "0100007F:4C47" (IPv4) or 32 hex digits and a port (IPv6).
std::optional<Endpoint> parse_endpoint(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = s.substr(0, colon);
  auto port = hex_value(s.substr(colon + 1), 4);
  if (!port) return std::nullopt;
  Endpoint e;
  e.port = static_cast<uint16_t>(*port);
  if (addr.size() == 8) {
    auto w = hex_value(addr, 8);
    if (!w) return std::nullopt;
    e.address[10] = e.address[11] = 0xff;
    put_word(e.address.data() + 12, *w);
  } else if (addr.size() == 32) {
    for (int i = 0; i < 4; ++i) {
      auto w = hex_value(addr.substr(static_cast<size_t>(i) * 8, 8), 8);
      if (!w) return std::nullopt;
      put_word(e.address.data() + i * 4, *w);
    }
  } else {
    return std::nullopt;
  }
  return e;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

Address ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Address out{};
  out[10] = out[11] = 0xff;
  out[12] = a;
  out[13] = b;
  out[14] = c;
  out[15] = d;
  return out;
}

bool is_ipv4_mapped(const Address& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

bool is_unspecified(const Address& a) {
  static const Address v6_any{};
  return a == v6_any || a == ipv4(0, 0, 0, 0);
}

std::vector<SocketEntry> parse_socket_table(std::string_view text) {
  std::vector<SocketEntry> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto f = fields(line);
    if (f.size() < 8) continue;
    auto local = parse_endpoint(f[1]);
    auto remote = parse_endpoint(f[2]);
    auto state = hex_value(f[3], 2);
    auto uid = decimal(f[7]);
    if (!local || !remote || !state || !uid) continue;
    SocketEntry e{*local, *remote, TcpState::kOther, *uid};
    if (*state == 0x01) e.state = TcpState::kEstablished;
    if (*state == 0x0a) e.state = TcpState::kListen;
    out.push_back(e);
  }
  return out;
}

std::optional<uint32_t> peer_owner(const std::vector<SocketEntry>& table, const Endpoint& ours,
                                   const Endpoint& theirs) {
  for (const auto& e : table) {
    if (e.state != TcpState::kListen && e.local == theirs && e.remote == ours) return e.uid;
  }
  return std::nullopt;
}

// A socket bound to the address itself wins over any wildcard one, so a wildcard listener beside
// it never sees a connection. Among wildcards, 0.0.0.0 takes IPv4 only and :: takes IPv6, and IPv4
// too unless it is v6-only, which this table does not say. Where it matters it can be told: a ::
// socket on the same port as a 0.0.0.0 one could only bind if it is v6-only (or shares the port
// through SO_REUSEPORT, which needs the same user), so for an IPv4 target the 0.0.0.0 ones take
// it. A lone :: is counted for IPv4, erring on the side of refusing: were it v6-only, nobody would
// have taken the connection at all.
std::vector<uint32_t> listener_owners(const std::vector<SocketEntry>& table,
                                      const Endpoint& target) {
  std::vector<uint32_t> exact, wild, v4wild;
  const bool v4_target = is_ipv4_mapped(target.address);
  for (const auto& e : table) {
    if (e.state != TcpState::kListen || e.local.port != target.port) continue;
    if (e.local.address == target.address) {
      exact.push_back(e.uid);
    } else if (is_unspecified(e.local.address)) {
      bool v4 = is_ipv4_mapped(e.local.address);
      if (v4 && !v4_target) continue;
      wild.push_back(e.uid);
      if (v4) v4wild.push_back(e.uid);
    }
  }
  if (!exact.empty()) return exact;
  return v4_target && !v4wild.empty() ? v4wild : wild;
}

// The socket that accepted this very connection names its acceptor and decides; one that shows as
// root's may not be accepted yet (or be root's daemon), so then the listener that takes the
// address decides.
std::optional<Refusal> untrusted_listener(const std::vector<SocketEntry>& table,
                                          const Endpoint& server, const Endpoint& local,
                                          uint32_t euid) {
  auto trusted = [euid](uint32_t uid) { return uid == 0 || uid == euid; };
  auto peer = peer_owner(table, local, server);
  if (peer && *peer != 0) {
    if (trusted(*peer)) return std::nullopt;
    return Refusal{*peer};
  }
  auto owners = listener_owners(table, server);
  for (uint32_t uid : owners) {
    if (!trusted(uid)) return Refusal{uid};
  }
  if (owners.empty()) return Refusal{std::nullopt};
  return std::nullopt;
}

std::optional<std::vector<SocketEntry>> read_socket_tables() {
  std::vector<SocketEntry> all;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    const ReadOutcome read = read_regular_file(file, kMaxTableBytes, &text);
    // Only tcp6 may be missing (IPv6 off); without tcp, /proc shows processes only.
    if (read == ReadOutcome::kMissing && std::string_view(file).ends_with("tcp6")) continue;
    if (read != ReadOutcome::kOk) return std::nullopt;
    auto part = parse_socket_table(text);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace tvl::net
