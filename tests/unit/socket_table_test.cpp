#include "common/socket_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace tvl::net {
namespace {

// Lines as Linux prints them (x86: each address word in little-endian order).
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:4C47 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
    "   1: 0100007F:4C47 0100007F:A000 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
    "   2: 0100007F:A000 0100007F:4C47 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n"
    "   3: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4 1 0\n"
    "   4: garbage\n"
    "   5: 0100007G:4C47 00000000:0000 0A 00000000:00000000 00:00000000 00000000     7        0 5 1 0\n"
    "   6: 0100007F:4C47 00000000:0000 0A 00000000:00000000 00:00000000 00000000 99999999999 0 6\n";
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:058D 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  65534        0 7 1 0\n"
    "   1: 00000000000000000000000001000000:058E 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  42        0 8 1 0\n"
    "   2: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  43        0 9 1 0\n";

Address loopback6() {
  Address a{};
  a[15] = 1;
  return a;
}

TEST(SocketTable, ParsesBothFamiliesAndSkipsMalformedLines) {
  auto v4 = parse_socket_table(kTcp);
  ASSERT_EQ(v4.size(), 4u);
  EXPECT_EQ(v4[0].local, (Endpoint{ipv4(127, 0, 0, 1), 19527}));
  EXPECT_EQ(v4[0].state, TcpState::kListen);
  EXPECT_EQ(v4[0].uid, 1000u);
  EXPECT_EQ(v4[1].remote, (Endpoint{ipv4(127, 0, 0, 1), 0xA000}));
  EXPECT_EQ(v4[1].state, TcpState::kEstablished);

  auto v6 = parse_socket_table(kTcp6);
  ASSERT_EQ(v6.size(), 3u);
  EXPECT_EQ(v6[1].local, (Endpoint{loopback6(), 1422}));
  EXPECT_EQ(v6[2].local, (Endpoint{ipv4(127, 0, 0, 1), 8080}));
  EXPECT_TRUE(parse_socket_table("").empty());
}

TEST(SocketTable, PeerAndListenerOwners) {
  auto table = parse_socket_table(kTcp);
  auto v6 = parse_socket_table(kTcp6);
  table.insert(table.end(), v6.begin(), v6.end());
  const Endpoint daemon{ipv4(127, 0, 0, 1), 19527};
  const Endpoint client{ipv4(127, 0, 0, 1), 0xA000};
  EXPECT_EQ(peer_owner(table, client, daemon), 1000u);  // the daemon side of our connection
  EXPECT_EQ(peer_owner(table, daemon, client), 0u);     // and the other way round
  EXPECT_EQ(peer_owner(table, client, Endpoint{ipv4(127, 0, 0, 1), 1}), std::nullopt);

  EXPECT_EQ(listener_owners(table, daemon), std::vector<uint32_t>{1000});
  // 0.0.0.0:22 takes 127.0.0.1:22; [::]:1421 takes IPv4 and IPv6; [::1]:1422 only itself.
  EXPECT_EQ(listener_owners(table, Endpoint{ipv4(127, 0, 0, 1), 22}), std::vector<uint32_t>{0});
  EXPECT_EQ(listener_owners(table, Endpoint{ipv4(127, 0, 0, 1), 1421}),
            std::vector<uint32_t>{65534});
  EXPECT_EQ(listener_owners(table, Endpoint{loopback6(), 1421}), std::vector<uint32_t>{65534});
  EXPECT_EQ(listener_owners(table, Endpoint{loopback6(), 1422}), std::vector<uint32_t>{42});
  EXPECT_TRUE(listener_owners(table, Endpoint{ipv4(127, 0, 0, 1), 1422}).empty());
  EXPECT_EQ(listener_owners(table, Endpoint{ipv4(127, 0, 0, 1), 8080}), std::vector<uint32_t>{43});
  EXPECT_TRUE(listener_owners(table, Endpoint{loopback6(), 22}).empty());
}

// The shared table of cases (the manager's Node.js copy passes the same file).
nlohmann::json fixture() {
  std::ifstream in(TAVELUNE_SOURCE_DIR "/tests/fixtures/listener-ownership.json");
  return nlohmann::json::parse(in);
}

// A fixture line "local remote state uid inode" as the kernel prints it.
std::vector<SocketEntry> table_of(const nlohmann::json& lines) {
  std::string text;
  int sl = 0;
  for (const auto& l : lines) {
    std::istringstream f(l.get<std::string>());
    std::string local, remote, st, uid, inode;
    f >> local >> remote >> st >> uid >> inode;
    text += "  " + std::to_string(sl++) + ": " + local + " " + remote + " " + st +
            " 00000000:00000000 00:00000000 00000000 " + uid + " 0 " + inode + " 1 0\n";
  }
  return parse_socket_table(text);
}

Endpoint endpoint_of(const nlohmann::json& pair) {
  Endpoint e;
  e.port = pair[1].get<uint16_t>();
  auto ip = pair[0].get<std::string>();
  in6_addr v6{};
  in_addr v4{};
  if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v4.s_addr);
    e.address = ipv4(b[0], b[1], b[2], b[3]);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    std::copy(v6.s6_addr, v6.s6_addr + 16, e.address.begin());
  } else {
    ADD_FAILURE() << "not an address: " << ip;
  }
  return e;
}

TEST(SocketTable, SharedCasesWhoTakesAConnection) {
  if (std::endian::native != std::endian::little) GTEST_SKIP() << "the fixture is little-endian";
  const auto cases = fixture();
  for (const auto& c : cases["acceptors"]) {
    SCOPED_TRACE(c["why"].get<std::string>());
    EXPECT_EQ(listener_owners(table_of(c["table"]), endpoint_of(c["target"])),
              c["owners"].get<std::vector<uint32_t>>());
  }
}

TEST(SocketTable, SharedCasesDaemonTrust) {
  if (std::endian::native != std::endian::little) GTEST_SKIP() << "the fixture is little-endian";
  const auto trust = fixture()["daemonTrust"];
  const Endpoint server = endpoint_of(trust["server"]);
  const Endpoint local = endpoint_of(trust["local"]);
  const auto euid = trust["euid"].get<uint32_t>();
  ASSERT_FALSE(trust["cases"].empty());
  for (const auto& c : trust["cases"]) {
    SCOPED_TRACE(c["why"].get<std::string>());
    std::optional<Refusal> want;
    if (!c["refused"].is_null()) {
      want = Refusal{c["refused"]["uid"].is_null()
                         ? std::nullopt
                         : std::optional<uint32_t>(c["refused"]["uid"].get<uint32_t>())};
    }
    EXPECT_EQ(untrusted_listener(table_of(c["table"]), server, local, euid), want);
  }
}

// The live tables: a connection of ours shows both ends owned by us.
TEST(SocketTable, LiveConnectionIsOurs) {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in mine{};
  len = sizeof mine;
  ::getsockname(c, reinterpret_cast<sockaddr*>(&mine), &len);

  // Until accepted the server's end of it shows as root's; accepted, as its acceptor's.
  int accepted = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);

  auto table = read_socket_tables().value();
  const Endpoint server{ipv4(127, 0, 0, 1), ntohs(a.sin_port)};
  const Endpoint ours{ipv4(127, 0, 0, 1), ntohs(mine.sin_port)};
  EXPECT_EQ(peer_owner(table, ours, server), ::geteuid());
  EXPECT_EQ(peer_owner(table, server, ours), ::geteuid());
  EXPECT_EQ(listener_owners(table, server), std::vector<uint32_t>{::geteuid()});
  ::close(accepted);
  ::close(c);
  ::close(l);
}

}  // namespace
}  // namespace tvl::net
