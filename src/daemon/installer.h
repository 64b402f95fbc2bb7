#pragma once
// Installing the daemon with administrator rights, and the Full Disk Access shortcut.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/app_paths.h"
#include "common/command_result.h"
#include "common/host_os.h"
#include "common/process_environment.h"

namespace tvl::daemon {

inline constexpr const char* kInstallCancelled = "已取消安装";

// The machine the two commands act on: its OS picks the form, its PATH finds the tools.
struct InstallHost {
  HostOs os;
  Environment env;
  static InstallHost current() { return {host_os(), Environment::current()}; }
};

// Runs resources/install-daemon.sh as root: through osascript's authorization dialog on macOS,
// through pkexec elsewhere (installer_pkexec.h).
CommandResult install_daemon(const AppContext& app);
CommandResult install_daemon(const AppContext& app, const InstallHost& host);

// Opens the Full Disk Access list of System Settings; other systems have no such list.
CommandResult open_fda_settings();
CommandResult open_fda_settings(const InstallHost& host);

// One word for a POSIX shell: single-quoted, each apostrophe written as '"'"'.
std::string shell_quote(std::string_view text);
// The inside of an AppleScript string literal: backslashes doubled, then quotes escaped.
std::string applescript_escape(std::string_view text);
// do shell script "<escaped command>" with administrator privileges
std::string install_source(const std::filesystem::path& script,
                           const std::filesystem::path& resources);
// The message for an unsuccessful osascript run, from its raw outputs.
std::string install_failure_message(std::string_view out, std::string_view err);
// "安装失败：<error output>" and "（<first 300 characters of standard output>）" when there is any.
std::string installer_output_message(std::string_view out, std::string_view err);

}  // namespace tvl::daemon
