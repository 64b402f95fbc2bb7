#pragma once
// The one way the native side talks to the daemon: a single HTTP exchange with its bearer token.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/command_result.h"

namespace tvl::daemon {

// Blocks until the answer or the deadline; call it from the blocking pool only.
CommandResult request(const std::string& method, const std::string& path,
                      const std::optional<json>& body, std::chrono::seconds time_limit);

namespace detail {

// The token files, in the order they are tried.
std::vector<std::filesystem::path> token_files();

// The same exchange against another port and token files, for tests.
CommandResult request_with(uint16_t port, const std::vector<std::filesystem::path>& token_files,
                           const std::string& method, const std::string& path,
                           const std::optional<json>& body,
                           std::chrono::milliseconds time_limit);

// Turns what came back into the outcome. status is absent when no status line arrived.
CommandResult classify(std::optional<long> status, const std::string& transport_error,
                       const std::string& body, const std::string& body_error);

}  // namespace detail
}  // namespace tvl::daemon
