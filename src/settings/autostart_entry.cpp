#include "settings/autostart_entry.h"

#include <glib.h>

#include <memory>

namespace tvl::settings {
namespace fs = std::filesystem;

namespace {
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
}  // namespace

fs::path autostart_entry_path(const fs::path& config_dir) {
  return config_dir / "autostart" / "ink.tavelune.app.desktop";
}

std::string desktop_exec_quote(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\': out += '\\'; out += c; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string autostart_entry(std::string_view program_path) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  const std::string program(program_path);
  const std::string exec = desktop_exec_quote(program) + " --autostart";
  // GKeyFile adds the key-file escaping on top (backslashes, line breaks, a leading space).
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "Tavelune");
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  // Skipped by the session when the program is gone (uninstalled, or a removed build).
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, program.c_str());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, "ink.tavelune.app");
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

}  // namespace tvl::settings
