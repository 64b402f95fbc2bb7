#pragma once
// The console commands: each runs the manager once with its verb and returns its answer, except
// cloudcli_alive and cloudcli_watch, which ask the system (console_alive.h, console_watch.h), and
// cloudcli_ticket, which mints a sign-in ticket as the manager's config does
// (common/console_ticket.h), for the address a shown page renews every few minutes.
#include <string>

#include "common/app_paths.h"
#include "common/command_result.h"
#include "common/event_sink.h"

namespace tvl::manager {

// Sent while a start installs the console, one per progress line of the manager.
inline constexpr const char* kConsoleProgressEvent = "console-progress";

// Its answer is the manager's, whether or not progress goes anywhere.
CommandResult cloudcli_start(const AppContext& app, const EventSink& emit = {});
CommandResult cloudcli_stop(const AppContext& app);
CommandResult cloudcli_status(const AppContext& app);
CommandResult cloudcli_config(const AppContext& app);
CommandResult cloudcli_scan(const AppContext& app);
CommandResult set_telemetry(const AppContext& app, bool enabled);
CommandResult cloudcli_alive(uint32_t pid, uint16_t port);
CommandResult cloudcli_watch(uint16_t port, const std::string& ticket);
CommandResult cloudcli_ticket();

}  // namespace tvl::manager
