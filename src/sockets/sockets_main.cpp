// tavelune-sockets: the kernel's answer, over sock_diag, to the two questions the Node.js side
// asks before a secret goes anywhere (resources/app-tools/lib/socket-table.js): which sockets
// listen, and who holds the other end of one connection. Node.js cannot speak netlink, and reading
// the whole of /proc/net/tcp* for one connection fails once another user fills the table; only
// the listeners on the port asked about are printed, however many others there are.
//
//   tavelune-sockets listeners PORT
//   tavelune-sockets connection LOCAL_IP LOCAL_PORT REMOTE_IP REMOTE_PORT
//
// Queries may follow one another. Each row is printed as /proc/net/tcp prints it (the Node.js
// parser reads both), with the socket's inode. Exit 0 with every row asked for; 2 when the kernel
// could not answer (nothing printed then, so no partial table is ever read as whole); 64 on bad
// arguments.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/socket_diag.h"

namespace {

using tvl::net::Endpoint;
using tvl::net::SocketEntry;

std::optional<uint16_t> port_of(const char* text) {
  char* end = nullptr;
  const unsigned long port = std::strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::optional<Endpoint> endpoint(const char* ip, const char* port_text) {
  auto port = port_of(port_text);
  if (!port) return std::nullopt;
  Endpoint e;
  e.port = *port;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, ip, &v4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v4.s_addr);
    e.address = tvl::net::ipv4(b[0], b[1], b[2], b[3]);
  } else if (::inet_pton(AF_INET6, ip, &v6) == 1) {
    std::memcpy(e.address.data(), v6.s6_addr, 16);
  } else {
    return std::nullopt;
  }
  return e;
}

// As the kernel prints an address: each 32-bit word in this machine's byte order.
std::string address_text(const Endpoint& e) {
  char out[48];
  uint32_t words[4];
  std::memcpy(words, e.address.data(), 16);
  std::snprintf(out, sizeof out, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3], e.port);
  return out;
}

void print(const std::vector<SocketEntry>& rows, std::string* out) {
  char line[256];
  for (const auto& r : rows) {
    std::snprintf(line, sizeof line, "0: %s %s %02X 00000000:00000000 00:00000000 00000000 %u 0 %llu\n",
                  address_text(r.local).c_str(), address_text(r.remote).c_str(),
                  static_cast<unsigned>(r.state), r.uid, static_cast<unsigned long long>(r.inode));
    out->append(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view query = argv[i];
    std::optional<std::vector<SocketEntry>> rows;
    if (query == "listeners" && i + 1 < argc) {
      auto port = port_of(argv[++i]);
      if (!port) {
        std::fputs("tavelune-sockets: not a port\n", stderr);
        return 64;
      }
      rows = tvl::net::diag_listeners();
      if (rows) std::erase_if(*rows, [&](const SocketEntry& e) { return e.local.port != *port; });
    } else if (query == "connection" && i + 4 < argc) {
      auto local = endpoint(argv[i + 1], argv[i + 2]);
      auto remote = endpoint(argv[i + 3], argv[i + 4]);
      i += 4;
      if (!local || !remote) {
        std::fputs("tavelune-sockets: not an address and port\n", stderr);
        return 64;
      }
      rows = tvl::net::diag_connection(*local, *remote);
    } else {
      std::fputs("usage: tavelune-sockets [listeners PORT] [connection LOCAL_IP LOCAL_PORT REMOTE_IP REMOTE_PORT]...\n", stderr);
      return 64;
    }
    if (!rows) {
      std::fputs("tavelune-sockets: the kernel did not answer (sock_diag)\n", stderr);
      return 2;
    }
    print(*rows, &out);
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 2;
}
