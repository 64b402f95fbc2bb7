#pragma once
// The per-user config.json: forgiving reads and one-toggle writes that keep the rest of the file.
#include <filesystem>
#include <string_view>

#include "common/command_result.h"

namespace tvl::settings {

// ~/.tavelune/config.json (HOME, or "/" when unset).
std::filesystem::path user_config_path();

// The parsed file; an empty object when it is missing, unreadable, not UTF-8 or not JSON.
json read_user_config();

// appSettings.<key> when it is a boolean, otherwise true. Read afresh on every call.
bool app_setting_bool(std::string_view key);

// Stores appSettings.<key> = value, keeping every other member of the document.
Result<void> write_app_setting(std::string_view key, bool value);

// {"autostart", "trayVisible", "autoOpenConsole"}, each resolved with its default.
json app_settings();

// The same operations for an explicit home folder (tests, and callers that resolved HOME once).
std::filesystem::path home_from_env(const char* home_value);
std::filesystem::path user_config_path(const std::filesystem::path& home);
json read_user_config(const std::filesystem::path& home);
bool app_setting_bool(const std::filesystem::path& home, std::string_view key);
Result<void> write_app_setting(const std::filesystem::path& home, std::string_view key, bool value);
json app_settings(const std::filesystem::path& home);

// The file's bytes as UserConfig: an empty object unless they are UTF-8 JSON of sane depth.
json parse_user_config(std::string_view text);

// The written form: pretty JSON, two-space indent, keys in byte order, no final line break.
// Throws nlohmann::json::exception when the document cannot be serialised.
std::string serialise(const json& document);

}  // namespace tvl::settings
