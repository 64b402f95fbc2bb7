#include "common/socket_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tvl::net {
namespace {

Endpoint endpoint_of(const sockaddr_storage& s) {
  Endpoint e;
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    const auto* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
    e.address = ipv4(b[0], b[1], b[2], b[3]);
    e.port = ntohs(a.sin_port);
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    std::memcpy(e.address.data(), a.sin6_addr.s6_addr, 16);
    e.port = ntohs(a.sin6_port);
  }
  return e;
}

Endpoint local_end(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return endpoint_of(s);
}

// A listener on `bind_to` (port picked by the kernel) and a client connected to it over `connect_to`.
struct Pair {
  int listener = -1, client = -1, accepted = -1;
  Endpoint server, ours;
  ~Pair() {
    for (int fd : {accepted, client, listener}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

bool open_pair(Pair& p, const char* bind_to, const char* connect_to) {
  auto family_of = [](const char* ip) { return std::strchr(ip, ':') ? AF_INET6 : AF_INET; };
  auto address = [&](const char* ip, uint16_t port) {
    sockaddr_storage s{};
    if (family_of(ip) == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(s);
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, ip, &a.sin_addr);
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(s);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, ip, &a.sin6_addr);
    }
    return s;
  };
  p.listener = ::socket(family_of(bind_to), SOCK_STREAM | SOCK_CLOEXEC, 0);
  int off = 0;
  if (family_of(bind_to) == AF_INET6) ::setsockopt(p.listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_storage b = address(bind_to, 0);
  if (::bind(p.listener, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 || ::listen(p.listener, 4) != 0) {
    return false;
  }
  sockaddr_storage c = address(connect_to, local_end(p.listener).port);
  p.client = ::socket(family_of(connect_to), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(p.client, reinterpret_cast<sockaddr*>(&c), sizeof c) != 0) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  ::getpeername(p.client, reinterpret_cast<sockaddr*>(&peer), &len);
  p.server = endpoint_of(peer);
  p.ours = local_end(p.client);
  return true;
}

std::vector<SocketEntry> proc_rows(const Endpoint& local, const Endpoint& remote) {
  std::vector<SocketEntry> out;
  // Held here: a range-for over value() of the temporary would read a destroyed table.
  const auto tables = read_socket_tables();
  EXPECT_TRUE(tables.has_value()) << "the socket tables could not be read";
  if (!tables) return out;
  for (const auto& e : *tables) {
    if (e.local == local && e.remote == remote && e.state != TcpState::kListen) out.push_back(e);
  }
  return out;
}

bool same_row(const SocketEntry& a, const SocketEntry& b) {
  return a.local == b.local && a.remote == b.remote && a.state == b.state && a.uid == b.uid;
}

// The kernel's answers over sock_diag are the rows /proc prints, in every family a connection
// can take, before and after it is accepted; and the rule reaches the same verdict on them.
TEST(SocketDiag, AnswersWhatProcPrints) {
  struct Case {
    const char* bind_to;
    const char* connect_to;
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::", "127.0.0.1"}, {"::1", "::1"}, {"::", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bind_to) + " <- " + c.connect_to);
    Pair p;
    ASSERT_TRUE(open_pair(p, c.bind_to, c.connect_to));
    for (bool accepted : {false, true}) {
      if (accepted) p.accepted = ::accept4(p.listener, nullptr, nullptr, SOCK_CLOEXEC);
      auto diag = diag_connection(p.server, p.ours);
      ASSERT_TRUE(diag.has_value());
      auto proc = proc_rows(p.server, p.ours);
      ASSERT_EQ(diag->size(), 1u);
      ASSERT_EQ(proc.size(), 1u);
      EXPECT_TRUE(same_row((*diag)[0], proc[0])) << "uid " << (*diag)[0].uid << " vs " << proc[0].uid;
      EXPECT_EQ(untrusted_listener(read_connection(p.ours, p.server).value(), p.server, p.ours, ::geteuid()),
                untrusted_listener(read_socket_tables().value(), p.server, p.ours, ::geteuid()));
    }
    auto listeners = diag_listeners();
    ASSERT_TRUE(listeners.has_value());
    const Endpoint bound = local_end(p.listener);
    EXPECT_TRUE(std::any_of(listeners->begin(), listeners->end(), [&](const SocketEntry& e) {
      return e.state == TcpState::kListen && e.local == bound && e.uid == ::geteuid();
    }));
    EXPECT_EQ(listener_owners(*listeners, p.server), listener_owners(read_socket_tables().value(), p.server));
  }
}

TEST(SocketDiag, NoSuchConnectionIsNoRow) {
  Pair p;
  ASSERT_TRUE(open_pair(p, "127.0.0.1", "127.0.0.1"));
  Endpoint nobody = p.ours;
  nobody.port = static_cast<uint16_t>(nobody.port == 1 ? 2 : 1);
  auto rows = diag_connection(p.server, nobody);
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());  // not the listener that a new connection would reach
}

}  // namespace
}  // namespace tvl::net
