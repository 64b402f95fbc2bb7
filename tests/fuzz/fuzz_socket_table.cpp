// /proc/net/tcp text of any shape parses without a crash, and lookups on it stay in bounds.
#include <cstdint>
#include <string_view>

#include "common/socket_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = tvl::net::parse_socket_table(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const tvl::net::Endpoint a{tvl::net::ipv4(127, 0, 0, 1), 19527};
  const tvl::net::Endpoint b{tvl::net::ipv4(127, 0, 0, 1), 40000};
  (void)tvl::net::peer_owner(table, b, a);
  for (uint32_t uid : tvl::net::listener_owners(table, a)) (void)uid;
  if (table.size() > size) __builtin_trap();
  return 0;
}
