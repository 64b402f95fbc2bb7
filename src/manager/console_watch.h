#pragma once
// What a shown page compares every 10 s before it runs the manager: the console's files, its
// process and listeners, and whether the sign-in ticket it shows is still there, all read without
// starting Node.js. Equal answers mean the manager would answer as last time, apart from a fresh
// ticket; the page then reads nothing (see web/src/console-watch.ts).
#include <cstdint>
#include <string_view>

#include "common/command_result.h"

namespace tvl::manager {

// {alive, pidFile, stateFile, claudeSettings, listeners, ticket}: `alive` as console_alive for the
// pid recorded in ~/.tavelune/cloudcli.pid; the manager's two files and ~/.claude/settings.json
// (where the provider list comes from) as "inode:size:mtime" (null when absent); the listeners
// on `port` as "address uid", sorted; `ticket` whether the ticket's file is still unspent in
// ~/.tavelune/console-tickets (null when `ticket` is empty). Platform backend:
// console_watch_linux.cpp.
json console_watch(uint16_t port, std::string_view ticket);

}  // namespace tvl::manager
