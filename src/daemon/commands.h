#pragma once
// Bodies of the daemon commands: each fixes method, path, body and time limit.
#include <cstdint>
#include <optional>
#include <string>

#include "common/command_result.h"

namespace tvl::daemon {

CommandResult status();
CommandResult connect();
CommandResult disconnect();
CommandResult tcc_warmup();
CommandResult bind_auth(const std::string& access_token);
CommandResult doctor();
CommandResult services();
CommandResult services_discover();
CommandResult service_mount(const std::string& name, uint16_t local_port,
                            std::optional<uint16_t> external_port);
CommandResult service_unmount(uint16_t local_port);

}  // namespace tvl::daemon
