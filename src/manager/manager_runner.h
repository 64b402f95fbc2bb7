#pragma once
// Runs cloudcli-manager.js once with one verb and turns its last-line JSON answer into a result.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_paths.h"
#include "common/command_result.h"
#include "manager/node_discovery.h"

namespace tvl::manager {

// What a run looks at besides the file system; the commands use the process's own.
struct RunnerInputs {
  DiscoveryInputs discovery;          // also gives the resource folder that holds the script
  // Development builds' fallback (the script is at ../../app-tools); empty in release builds,
  // which run only the script among their resources.
  std::filesystem::path dev_dir;

  static RunnerInputs current(const AppContext& app);
};

// Called with each progress the manager prints while it runs (install_progress.h), on the
// thread that runs it; the answer is the same with or without one.
using ProgressSink = std::function<void(const json&)>;

CommandResult run_manager(const AppContext& app, const std::vector<std::string>& args,
                          const ProgressSink& on_progress = {});
CommandResult run_manager(const RunnerInputs& in, const std::vector<std::string>& args,
                          const ProgressSink& on_progress = {});

// The manager's answer from what a run printed and how it ended (exit code absent: a signal).
CommandResult interpret_output(std::string_view out, std::string_view err,
                               std::optional<int> exit_code);

// A child's output shortened for a failure message: trimmed, then "…" and about the last
// 300 bytes, cut on a character boundary.
std::string tail(std::string_view text);

}  // namespace tvl::manager
