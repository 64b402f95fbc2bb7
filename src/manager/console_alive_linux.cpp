#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/socket_diag.h"
#include "manager/console_alive.h"

namespace tvl::manager {
namespace {

// The manager starts every console with this argument and checks for it before it trusts a pid.
constexpr std::string_view kConsoleMarker = "--tavelune-console";

// Process `pid` is this user's and carries the marker: the pid was not handed to another program.
bool is_our_console(uint32_t pid) {
  if (pid <= 1) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
  for (std::string arg; std::getline(cmdline, arg, '\0');) {
    if (arg == kConsoleMarker) return true;
  }
  return false;
}

// What takes connections to 127.0.0.1:port belongs to this user. A zombie or a console that shut
// its listener holds nothing.
bool we_listen_on(uint16_t port) {
  const auto listeners = net::read_listeners();
  if (!listeners) return false;
  const auto owners = net::listener_owners(*listeners, {net::ipv4(127, 0, 0, 1), port});
  const uint32_t me = ::geteuid();
  return !owners.empty() && std::ranges::all_of(owners, [me](uint32_t uid) { return uid == me; });
}

}  // namespace

bool console_alive(uint32_t pid, uint16_t port) {
  return port != 0 && is_our_console(pid) && we_listen_on(port);
}

}  // namespace tvl::manager
