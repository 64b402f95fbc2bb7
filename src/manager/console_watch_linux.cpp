#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/console_ticket.h"
#include "common/socket_diag.h"
#include "manager/console_alive.h"
#include "manager/console_watch.h"

namespace tvl::manager {
namespace {

namespace fs = std::filesystem;

// Enough to tell a rewrite (the manager renames a new file into place) from no change.
json file_stamp(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return nullptr;
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The pid the manager recorded for the console, or 0.
uint32_t recorded_pid(const fs::path& file) {
  std::ifstream in(file);
  const json record = json::parse(in, nullptr, false);
  if (!record.is_object()) return 0;
  const auto it = record.find("pid");
  if (it == record.end() || !it->is_number_unsigned()) return 0;
  const auto pid = it->get<uint64_t>();
  return pid > 1 && pid <= UINT32_MAX ? static_cast<uint32_t>(pid) : 0;
}

std::string address_text(const net::Address& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (net::is_ipv4_mapped(a)) {
    ::inet_ntop(AF_INET, a.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, a.data(), text, sizeof text);
  }
  return text;
}

// Null when the table cannot be read: the page then reads the manager, as on any failure here.
json listeners_on(uint16_t port) {
  const auto listeners = net::read_listeners();
  if (!listeners) return nullptr;
  std::vector<std::string> out;
  for (const auto& e : *listeners) {
    if (e.local.port == port) out.push_back(address_text(e.local.address) + " " + std::to_string(e.uid));
  }
  std::ranges::sort(out);
  return json(out);
}

bool ticket_unspent(const fs::path& dir, std::string_view ticket) {
  const auto name = ticket_file_name(ticket);
  struct stat st {};
  return name && ::lstat((dir / *name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

json console_watch(uint16_t port, std::string_view ticket) {
  const fs::path dir = home_dir() / ".tavelune";
  const uint32_t pid = recorded_pid(dir / "cloudcli.pid");
  return json{
      {"alive", pid != 0 && console_alive(pid, port)},
      {"pidFile", file_stamp(dir / "cloudcli.pid")},
      {"stateFile", file_stamp(dir / "cloudcli.json")},
      {"claudeSettings", file_stamp(home_dir() / ".claude" / "settings.json")},
      {"listeners", listeners_on(port)},
      {"ticket", ticket.empty() ? json(nullptr) : json(ticket_unspent(dir / "console-tickets", ticket))},
  };
}

}  // namespace tvl::manager
