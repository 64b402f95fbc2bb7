#pragma once
// The login agent that starts the app with "--autostart" while the autostart toggle is on: a
// LaunchAgent on macOS, a freedesktop autostart entry elsewhere (autostart_entry.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "common/command_result.h"
#include "common/host_os.h"

namespace tvl::settings {

// ~/Library/LaunchAgents/ink.tavelune.app.plist (HOME, or "/" when unset).
std::filesystem::path launch_agent_path();

// Writes the agent when autostart is on (true, missing or not a boolean), deletes it when off.
Result<void> sync_autostart();

inline constexpr const char* kMacInstalledDir = "/Applications/Tavelune.app/Contents/MacOS";
// The app's program name, in the bundle and in <prefix>/bin alike.
inline constexpr const char* kAppProgram = "tavelune";

// Everything sync_autostart looks up, so tests can stand in for the installed app, the exe and
// the OS. current_autostart_env() fills in the machine's own.
struct AutostartEnv {
  std::filesystem::path home;
  // Where the installed program lives: the app bundle on macOS, <prefix>/bin elsewhere.
  std::filesystem::path installed_dir = kMacInstalledDir;
  Result<std::filesystem::path> exe = std::filesystem::path();  // or why it is unknown
  HostOs os = HostOs::kMacos;
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME or ~/.config (not on macOS)
};
AutostartEnv current_autostart_env();

std::filesystem::path launch_agent_path(const std::filesystem::path& home);
// The file sync_autostart keeps for this environment's OS.
std::filesystem::path login_agent_path(const AutostartEnv& env);
Result<void> sync_autostart(const AutostartEnv& env);

// The program path the agent names, as text: the installed app when it exists, else the app
// beside the running program (which is the running program when the app itself runs).
std::string agent_program_path(const std::filesystem::path& installed_dir,
                               const std::filesystem::path& exe);
// The 15-line agent file for a program path (escaped here).
std::string agent_plist(std::string_view program_path);

}  // namespace tvl::settings
