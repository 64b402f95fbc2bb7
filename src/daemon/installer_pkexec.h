#pragma once
// The Linux form of the admin prompt: pkexec (polkit) runs the installer as root, under the
// action ink.tavelune.app.install-daemon that the package ships for the installed script.
#include <filesystem>
#include <string>
#include <vector>

#include "common/command_result.h"
#include "common/process_environment.h"

namespace tvl::daemon {

// pkexec --disable-internal-agent SCRIPT RESOURCES: the script itself is the program, so the
// polkit action that names its installed path applies; no text prompt without a terminal.
std::vector<std::string> pkexec_command(const std::filesystem::path& script,
                                        const std::filesystem::path& resources);

// What a user types to install by hand: sudo 'SCRIPT' 'RESOURCES'.
std::string manual_install_command(const std::filesystem::path& script,
                                   const std::filesystem::path& resources);

// Runs the installer through pkexec found on env's PATH and waits for it.
CommandResult install_with_pkexec(const std::filesystem::path& script,
                                  const std::filesystem::path& resources, const Environment& env);

}  // namespace tvl::daemon
