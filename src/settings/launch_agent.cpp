#include "settings/launch_agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <glib.h>

#include "common/app_paths.h"
#include "common/utf8.h"
#include "settings/autostart_entry.h"
#include "settings/user_config.h"

#ifndef TAVELUNE_INSTALLED_BINDIR
#define TAVELUNE_INSTALLED_BINDIR "/usr/local/bin"
#endif

namespace tvl::settings {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Character data: '&' and '<' must be references; '>' too, so "]]>" in a path stays well formed.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<void> write_text(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(errno_text(errno));
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Unexpected(errno_text(err));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Unexpected(errno_text(errno));
  return {};
}

}  // namespace

fs::path launch_agent_path(const fs::path& home) {
  return home / "Library" / "LaunchAgents" / "ink.tavelune.app.plist";
}

fs::path launch_agent_path() { return launch_agent_path(home_from_env(std::getenv("HOME"))); }

fs::path login_agent_path(const AutostartEnv& env) {
  if (env.os == HostOs::kLinux) return autostart_entry_path(env.config_dir);
  return launch_agent_path(env.home);
}

std::string agent_program_path(const fs::path& installed_dir, const fs::path& exe) {
  // Always the app, whichever program writes the agent: tavelune-invoke writes it too, and an
  // agent naming that starts nothing at login.
  fs::path installed = installed_dir / kAppProgram;
  std::error_code ec;
  if (fs::is_regular_file(installed, ec)) return utf8::decode_lossy(installed.native());
  return utf8::decode_lossy((exe.parent_path() / kAppProgram).native());
}

std::string agent_plist(std::string_view program_path) {
  // Written as the file reads; only the program path is filled in.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>ink.tavelune.app</string>
  <key>ProgramArguments</key>
  <array>
    <string>)") + xml_escape(program_path) + R"(</string>
    <string>--autostart</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
</dict>
</plist>
)";
}

AutostartEnv current_autostart_env() {
  AutostartEnv env;
  env.home = home_from_env(std::getenv("HOME"));
  env.exe = current_exe();
  env.os = host_os();
  if (env.os == HostOs::kLinux) {
    env.installed_dir = TAVELUNE_INSTALLED_BINDIR;
    env.config_dir = g_get_user_config_dir();
  }
  return env;
}

Result<void> sync_autostart(const AutostartEnv& env) {
  fs::path agent = login_agent_path(env);
  if (!app_setting_bool(env.home, "autostart")) {
    if (::unlink(agent.c_str()) != 0 && errno != ENOENT) return Unexpected(errno_text(errno));
    return {};
  }
  if (!env.exe) return Unexpected(env.exe.error());
  const fs::path& exe = *env.exe;
  std::string program = agent_program_path(env.installed_dir, exe);
  std::string text =
      env.os == HostOs::kLinux ? autostart_entry(program) : agent_plist(program);
  std::error_code ec;
  fs::create_directories(agent.parent_path(), ec);
  if (ec) return Unexpected(ec.message());
  return write_text(agent, text);
}

Result<void> sync_autostart() { return sync_autostart(current_autostart_env()); }

}  // namespace tvl::settings
