#include "daemon/installer_pkexec.h"

#include "common/child_process.h"
#include "common/utf8.h"
#include "daemon/installer.h"

namespace tvl::daemon {
namespace fs = std::filesystem;

namespace {

// pkexec's own statuses: the dialog was dismissed, or authorization could not be obtained
// (not allowed, or no authentication agent in this session).
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

std::string by_hand(const fs::path& script, const fs::path& resources) {
  return "在终端中手动运行：" + manual_install_command(script, resources);
}

}  // namespace

std::vector<std::string> pkexec_command(const fs::path& script, const fs::path& resources) {
  return {"pkexec", "--disable-internal-agent", script.string(), resources.string()};
}

std::string manual_install_command(const fs::path& script, const fs::path& resources) {
  return "sudo " + shell_quote(utf8::decode_lossy(script.native())) + " " +
         shell_quote(utf8::decode_lossy(resources.native()));
}

CommandResult install_with_pkexec(const fs::path& script, const fs::path& resources,
                                  const Environment& env) {
  auto run = run_child(pkexec_command(script, resources), env,
                       ChildOptions{.search_path = true, .capture = true});
  if (!run) {
    return CommandResult::failure("无法调起管理员授权：" + run.error() + "。请安装 pkexec，或" +
                                  by_hand(script, resources));
  }
  const ChildRun& ended = *run;
  if (ended.exit_code == 0) return CommandResult::success({{"ok", true}});
  if (ended.exit_code == kDismissed) return CommandResult::failure(kInstallCancelled);
  if (ended.exit_code == kNotAuthorized) {
    return CommandResult::failure(
        "无法获得管理员授权（当前用户无权安装，或桌面没有运行身份验证代理）。请" +
        by_hand(script, resources));
  }
  return CommandResult::failure(installer_output_message(ended.out, ended.err));
}

}  // namespace tvl::daemon
