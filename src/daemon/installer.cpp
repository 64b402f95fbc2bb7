#include "daemon/installer.h"

#include <gio/gio.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "common/utf8.h"

namespace tvl::daemon {
namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptMissing = "安装脚本缺失（App 包不完整，请重新安装 Tavelune）";
constexpr const char* kCancelled = "已取消安装";
constexpr const char* kFdaAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
constexpr const char* kFdaFailed =
    "打开系统设置失败，请手动前往：系统设置 → 隐私与安全性 → 完全磁盘访问";

// The system's description of a failed start, from GLib's spawn error.
std::string spawn_reason(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    int err = 0;
    switch (error->code) {
      case G_SPAWN_ERROR_ACCES: err = EACCES; break;
      case G_SPAWN_ERROR_PERM: err = EPERM; break;
      case G_SPAWN_ERROR_TOO_BIG: err = E2BIG; break;
      case G_SPAWN_ERROR_NOEXEC: err = ENOEXEC; break;
      case G_SPAWN_ERROR_NAMETOOLONG: err = ENAMETOOLONG; break;
      case G_SPAWN_ERROR_NOENT: err = ENOENT; break;
      case G_SPAWN_ERROR_NOMEM: err = ENOMEM; break;
      case G_SPAWN_ERROR_NOTDIR: err = ENOTDIR; break;
      case G_SPAWN_ERROR_LOOP: err = ELOOP; break;
      case G_SPAWN_ERROR_TXTBUSY: err = ETXTBSY; break;
      case G_SPAWN_ERROR_IO: err = EIO; break;
      case G_SPAWN_ERROR_NFILE: err = ENFILE; break;
      case G_SPAWN_ERROR_MFILE: err = EMFILE; break;
      case G_SPAWN_ERROR_INVAL: err = EINVAL; break;
      case G_SPAWN_ERROR_ISDIR: err = EISDIR; break;
      case G_SPAWN_ERROR_LIBBAD: err = ELIBBAD; break;
      default: break;
    }
    if (err) return std::error_code(err, std::generic_category()).message();
  }
  return error->message;
}

struct Ended {
  bool exited_zero = false;
  std::string out;
  std::string err;
};

std::string bytes_of(GBytes* b) {
  if (!b) return {};
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string s(data ? data : "", data ? n : 0);
  g_bytes_unref(b);
  return s;
}

// Starts argv[0] found on PATH and waits for it. Returns the reason when it cannot be started.
// Standard input is closed; with capture both outputs are collected, otherwise all three streams
// are the app's own.
std::variant<Ended, std::string> run_program(const std::vector<std::string>& args, bool capture) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  GSubprocessFlags flags = capture ? GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE)
                                   : G_SUBPROCESS_FLAGS_STDIN_INHERIT;
  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_newv(argv.data(), flags, &error);
  if (!proc) {
    std::string reason = spawn_reason(error);
    g_error_free(error);
    return reason;
  }
  Ended ended;
  bool waited;
  if (capture) {
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    // Writes nothing and closes the child's input, then reads both outputs until it has exited.
    GBytes* no_input = g_bytes_new(nullptr, 0);
    waited = g_subprocess_communicate(proc, no_input, nullptr, &out, &err, &error);
    g_bytes_unref(no_input);
    ended.out = bytes_of(out);
    ended.err = bytes_of(err);
  } else {
    waited = g_subprocess_wait(proc, nullptr, &error);
  }
  if (!waited) {
    // Reading failed part-way; still wait so the child is reaped, and report what we have.
    g_clear_error(&error);
    g_subprocess_wait(proc, nullptr, nullptr);
  }
  ended.exited_zero = g_subprocess_get_if_exited(proc) && g_subprocess_get_exit_status(proc) == 0;
  g_object_unref(proc);
  return ended;
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string applescript_escape(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string install_source(const fs::path& script, const fs::path& resources) {
  std::string command = shell_quote("/bin/bash") + " " +
                        shell_quote(utf8::decode_lossy(script.native())) + " " +
                        shell_quote(utf8::decode_lossy(resources.native()));
  return "do shell script \"" + applescript_escape(command) + "\" with administrator privileges";
}

std::string install_failure_message(std::string_view out, std::string_view err) {
  std::string err_text = utf8::decode_lossy(err);
  if (err_text.find("-128") != std::string::npos ||
      err_text.find("User canceled") != std::string::npos) {
    return kCancelled;
  }
  std::string message = "安装失败：" + std::string(utf8::trim(err_text));
  std::string out_text = utf8::decode_lossy(out);
  std::string_view head = utf8::first_chars(utf8::trim(out_text), 300);
  if (!head.empty()) message += "（" + std::string(head) + "）";
  return message;
}

CommandResult install_daemon(const AppContext& app) {
  auto dir = app.resource_dir();
  if (auto* why = std::get_if<std::string>(&dir)) return CommandResult::failure(*why);
  const fs::path& resources = std::get<fs::path>(dir);
  fs::path script = resources / "install-daemon.sh";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return CommandResult::failure(kScriptMissing);

  auto run = run_program({"osascript", "-e", install_source(script, resources)}, true);
  if (auto* reason = std::get_if<std::string>(&run))
    return CommandResult::failure("无法调起管理员授权：" + *reason);
  const Ended& ended = std::get<Ended>(run);
  if (ended.exited_zero) return CommandResult::success({{"ok", true}});
  return CommandResult::failure(install_failure_message(ended.out, ended.err));
}

CommandResult open_fda_settings() {
  auto run = run_program({"open", kFdaAddress}, false);
  if (auto* reason = std::get_if<std::string>(&run))
    return CommandResult::failure("无法调起系统设置：" + *reason);
  if (!std::get<Ended>(run).exited_zero) return CommandResult::failure(kFdaFailed);
  return CommandResult::success({{"ok", true}});
}

}  // namespace tvl::daemon
