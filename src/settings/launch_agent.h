#pragma once
// The login LaunchAgent that starts the app with "--autostart" while the autostart toggle is on.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/command_result.h"

namespace tvl::settings {

// ~/Library/LaunchAgents/ink.tavelune.app.plist (HOME, or "/" when unset).
std::filesystem::path launch_agent_path();

// Writes the agent when autostart is on (true, missing or not a boolean), deletes it when off.
Status sync_autostart();

// Everything sync_autostart looks up, so tests can stand in for the installed app and the exe.
struct AutostartEnv {
  std::filesystem::path home;
  std::filesystem::path installed_dir = "/Applications/Tavelune.app/Contents/MacOS";
  std::variant<std::filesystem::path, std::string> exe;  // path, or why it is unknown
};
AutostartEnv current_autostart_env();

std::filesystem::path launch_agent_path(const std::filesystem::path& home);
Status sync_autostart(const AutostartEnv& env);

// The program path the agent names, as text.
std::string agent_program_path(const std::filesystem::path& installed_dir,
                               const std::filesystem::path& exe);
// The 15-line agent file for a program path (escaped here).
std::string agent_plist(std::string_view program_path);

}  // namespace tvl::settings
