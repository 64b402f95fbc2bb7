#pragma once
// The console commands: each runs the manager once with its verb and returns its answer.
#include "common/app_paths.h"
#include "common/command_result.h"

namespace tvl::manager {

CommandResult cloudcli_start(const AppContext& app);
CommandResult cloudcli_stop(const AppContext& app);
CommandResult cloudcli_status(const AppContext& app);
CommandResult cloudcli_config(const AppContext& app);
CommandResult cloudcli_scan(const AppContext& app);
CommandResult set_telemetry(const AppContext& app, bool enabled);

}  // namespace tvl::manager
