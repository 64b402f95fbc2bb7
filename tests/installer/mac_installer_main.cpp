// mac_installer install_daemon|open_fda_settings: the macOS forms of the two commands, run as
// the app runs them (resources beside this program, tools on PATH), on a machine that is not a
// Mac. Prints like tavelune-invoke: the value on stdout and 0, or the message on stderr and 1.
#include <iostream>
#include <string>

#include "daemon/installer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string command = argv[1];
  tvl::daemon::InstallHost host{tvl::HostOs::kMacos, tvl::Environment::current()};
  tvl::CommandResult r = command == "install_daemon"
                             ? tvl::daemon::install_daemon(tvl::AppContext::from_executable(), host)
                             : tvl::daemon::open_fda_settings(host);
  if (r.ok()) {
    std::cout << r.value().dump() << "\n";
    return 0;
  }
  std::cerr << r.error() << "\n";
  return 1;
}
