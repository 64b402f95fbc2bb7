#pragma once
// Before the daemon's token goes out: is the program that took our connection one we trust (root
// or the user running the app)? When the daemon is down, any local user could listen on its port
// and collect the token with the next call.
#include <cstdint>
#include <optional>
#include <string>

namespace tvl::daemon {

// For a connected loopback socket (our end at local_ip:local_port, the server at
// server_ip:server_port): nothing when the server's owner is trusted, else why not, as a short
// text for the transport failure message. Platform backends: listener_check_linux.cpp.
std::optional<std::string> untrusted_listener(const std::string& server_ip, uint16_t server_port,
                                              const std::string& local_ip, uint16_t local_port);

}  // namespace tvl::daemon
