#include "manager/console_commands.h"

#include "common/console_ticket.h"
#include "manager/console_alive.h"
#include "manager/console_watch.h"
#include "manager/manager_runner.h"

namespace tvl::manager {

CommandResult cloudcli_start(const AppContext& app, const EventSink& emit) {
  ProgressSink progress;
  if (emit) progress = [&emit](const json& p) { emit(kConsoleProgressEvent, p); };
  return run_manager(app, {"start"}, progress);
}
CommandResult cloudcli_stop(const AppContext& app) { return run_manager(app, {"stop"}); }
CommandResult cloudcli_status(const AppContext& app) { return run_manager(app, {"status"}); }
CommandResult cloudcli_config(const AppContext& app) { return run_manager(app, {"config"}); }
CommandResult cloudcli_scan(const AppContext& app) { return run_manager(app, {"scan"}); }
CommandResult set_telemetry(const AppContext& app, bool enabled) {
  return run_manager(app, {"telemetry", enabled ? "on" : "off"});
}
CommandResult cloudcli_alive(uint32_t pid, uint16_t port) {
  return CommandResult::success(console_alive(pid, port));
}
CommandResult cloudcli_watch(uint16_t port, const std::string& ticket) {
  return CommandResult::success(console_watch(port, ticket));
}
CommandResult cloudcli_ticket() {
  auto ticket = mint_console_ticket(home_dir());
  return ticket ? CommandResult::success(*ticket) : CommandResult::failure(ticket.error());
}

}  // namespace tvl::manager
