#pragma once
// The freedesktop login entry: ~/.config/autostart/ink.tavelune.app.desktop starts the app with
// "--autostart" at the next login while the autostart toggle is on (the Linux form of the
// LaunchAgent).
#include <filesystem>
#include <string>
#include <string_view>

namespace tvl::settings {

// <config dir>/autostart/ink.tavelune.app.desktop; the config dir is $XDG_CONFIG_HOME or
// ~/.config, as g_get_user_config_dir() reports it.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_dir);

// One argument of an Exec line: double-quoted, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled (a field code otherwise).
std::string desktop_exec_quote(std::string_view argument);

// The whole desktop entry naming this program (UTF-8 text).
std::string autostart_entry(std::string_view program_path);

}  // namespace tvl::settings
