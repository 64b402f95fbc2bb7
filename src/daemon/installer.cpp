#include "daemon/installer.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "common/child_process.h"
#include "common/utf8.h"
#include "daemon/installer_pkexec.h"

namespace tvl::daemon {
namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptMissing = "安装脚本缺失（App 包不完整，请重新安装 Tavelune）";
constexpr const char* kPathNotUtf8 =
    "安装路径含有无法识别的字符（不是合法的 UTF-8），请把 Tavelune 移到普通文件夹后重试";
constexpr const char* kFdaAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
constexpr const char* kFdaFailed =
    "打开系统设置失败，请手动前往：系统设置 → 隐私与安全性 → 完全磁盘访问";
constexpr const char* kFdaNotHere = "“完全磁盘访问”是 macOS 的设置，这台电脑上无需授权";

// Starts a program found on PATH and waits for it, with output captured or all three streams
// the app's own. Returns the reason when it cannot be started.
Result<ChildRun> run_program(const std::vector<std::string>& args, const Environment& env,
                             bool capture) {
  return run_child(args, env, ChildOptions{.search_path = true, .capture = capture});
}

bool exited_zero(const ChildRun& run) { return run.exit_code == 0; }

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
    return kInstallCancelled;
  }
  return installer_output_message(out, err);
}

std::string installer_output_message(std::string_view out, std::string_view err) {
  std::string err_text = utf8::decode_lossy(err);
  std::string message = "安装失败：" + std::string(utf8::trim(err_text));
  std::string out_text = utf8::decode_lossy(out);
  std::string_view head = utf8::first_chars(utf8::trim(out_text), 300);
  if (!head.empty()) message += "（" + std::string(head) + "）";
  return message;
}

CommandResult install_daemon(const AppContext& app) {
  return install_daemon(app, InstallHost::current());
}

CommandResult install_daemon(const AppContext& app, const InstallHost& host) {
  auto dir = app.resources();
  if (!dir) return CommandResult::failure(dir.error());
  const fs::path& resources = *dir;
  fs::path script = resources / "install-daemon.sh";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return CommandResult::failure(kScriptMissing);
  // The command is text: a path it cannot spell exactly might name another, existing file.
  if (!utf8::is_valid(resources.native())) return CommandResult::failure(kPathNotUtf8);
  if (host.os == HostOs::kLinux) {
    // pkexec runs the script itself, so it must be executable as shipped.
    if (::access(script.c_str(), X_OK) != 0) return CommandResult::failure(kScriptMissing);
    return install_with_pkexec(script, resources, host.env);
  }

  auto run = run_program({"osascript", "-e", install_source(script, resources)}, host.env, true);
  if (!run) return CommandResult::failure("无法调起管理员授权：" + run.error());
  const ChildRun& ended = *run;
  if (exited_zero(ended)) return CommandResult::success({{"ok", true}});
  return CommandResult::failure(install_failure_message(ended.out, ended.err));
}

CommandResult open_fda_settings() { return open_fda_settings(InstallHost::current()); }

CommandResult open_fda_settings(const InstallHost& host) {
  if (host.os != HostOs::kMacos) return CommandResult::failure(kFdaNotHere);
  auto run = run_program({"open", kFdaAddress}, host.env, false);
  if (!run) return CommandResult::failure("无法调起系统设置：" + run.error());
  if (!exited_zero(*run)) return CommandResult::failure(kFdaFailed);
  return CommandResult::success({{"ok", true}});
}

}  // namespace tvl::daemon
