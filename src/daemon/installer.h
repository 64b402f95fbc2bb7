#pragma once
// Installing the daemon with administrator rights, and the Full Disk Access shortcut.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/app_paths.h"
#include "common/command_result.h"

namespace tvl::daemon {

// Runs resources/install-daemon.sh as root through osascript's authorization dialog.
CommandResult install_daemon(const AppContext& app);

// Opens the Full Disk Access list of System Settings.
CommandResult open_fda_settings();

// One word for a POSIX shell: single-quoted, each apostrophe written as '"'"'.
std::string shell_quote(std::string_view text);
// The inside of an AppleScript string literal: backslashes doubled, then quotes escaped.
std::string applescript_escape(std::string_view text);
// do shell script "<escaped command>" with administrator privileges
std::string install_source(const std::filesystem::path& script,
                           const std::filesystem::path& resources);
// The message for an unsuccessful installer run, from its raw outputs.
std::string install_failure_message(std::string_view out, std::string_view err);

}  // namespace tvl::daemon
