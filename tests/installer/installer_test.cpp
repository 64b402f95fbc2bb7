#include "daemon/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "settings/run_child.h"
#include "support/temp_dir.h"

namespace tvl::daemon {
namespace {
namespace fs = std::filesystem;

constexpr const char* kScriptMissing = "安装脚本缺失（App 包不完整，请重新安装 Tavelune）";
constexpr const char* kFdaFailed =
    "打开系统设置失败，请手动前往：系统设置 → 隐私与安全性 → 完全磁盘访问";
constexpr const char* kFdaAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '\0') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return parts;
}

void write_exec(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), 0755);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(InstallerText, QuotingRules) {
  EXPECT_EQ(shell_quote("/bin/bash"), "'/bin/bash'");
  EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(applescript_escape(R"(a\b"c)"), R"(a\\b\"c)");
  // Backslashes first: the one added for the quote is not doubled.
  EXPECT_EQ(applescript_escape(R"(\")"), R"(\\\")");
  EXPECT_EQ(install_source("/R/install-daemon.sh", "/R"),
            "do shell script \"'/bin/bash' '/R/install-daemon.sh' '/R'\" with administrator "
            "privileges");
}

TEST(InstallerText, FailureMessages) {
  struct Case {
    const char* name;
    std::string out, err, message;
  };
  const std::string a1000 = repeat("a", 1000);
  const std::string han1000 = repeat("汉", 1000);
  const std::vector<Case> cases = {
      {"cancelled by number", "", "0:10: execution error: 未知 (-128)", "已取消安装"},
      {"cancelled by words", "x", "User canceled.", "已取消安装"},
      {"-128 anywhere", "", "step 3 of -1280 failed", "已取消安装"},
      {"error only, trimmed", " \n", "\n  install failed: no node  \n", "安装失败：install failed: no node"},
      {"stdout in parentheses", "  log line\n", "boom", "安装失败：boom（log line）"},
      {"nothing at all", "", "", "安装失败："},
      {"stdout cut to 300 characters", "\n" + a1000 + "\n", "e", "安装失败：e（" + repeat("a", 300) + "）"},
      {"multi-byte cut by characters", han1000, "e", "安装失败：e（" + repeat("汉", 300) + "）"},
      {"invalid bytes replaced", "ok\xff", "bad\xc3", "安装失败：bad\xef\xbf\xbd（ok\xef\xbf\xbd）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_failure_message(c.out, c.err), c.message);
  }
}

TEST(InstallerText, UnavailableResourcesGiveTheFacilityText) {
  CommandResult r = install_daemon(AppContext::with_resource_dir(std::nullopt, "no bundle here"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no bundle here");
}

// The admin command is text: a folder name that is not UTF-8 would reach it changed (U+FFFD), and
// could then name another folder that exists. Such a path is refused before anything runs.
TEST(InstallerText, ResourcesPathNotUtf8IsRefused) {
  test::TempDir root;
  for (const char* name : {"bad\xff", "bad\xef\xbf\xbd"}) {  // the second is U+FFFD itself
    fs::create_directories(root.path() / name);
    std::ofstream(root.path() / name / "install-daemon.sh") << "#!/bin/bash\nexit 0\n";
  }
  // The macOS form, whose admin command is text.
  InstallHost mac{HostOs::kMacos, Environment::current()};
  CommandResult r = install_daemon(AppContext::with_resource_dir(root.path() / "bad\xff"), mac);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "安装路径含有无法识别的字符（不是合法的 UTF-8），请把 Tavelune 移到普通文件夹后重试");
  // A valid name goes on to the admin prompt (no osascript here: its start fails instead).
  CommandResult valid =
      install_daemon(AppContext::with_resource_dir(root.path() / "bad\xef\xbf\xbd"), mac);
  ASSERT_FALSE(valid.ok());
  EXPECT_NE(valid.error().find("无法调起管理员授权"), std::string::npos) << valid.error();
}

// The app as installed: its programs copied beside their own resources/ in a folder whose name
// holds an apostrophe, a double quote, a backslash and shell syntax; stand-in osascript, open and
// pkexec on PATH. mac() runs the macOS forms, invoke() this machine's (Linux) forms.
class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    app = root.path() / "Apps/It's \"Q\" \\ $(x) `y` ;&/Tavelune";
    resources = app / "resources";
    fs::create_directories(resources);
    fs::copy_file(test::invoke_path(), app / "tavelune-invoke");
    fs::copy_file(MAC_INSTALLER_PATH, app / "mac_installer");
    ::chmod((app / "mac_installer").c_str(), 0755);
    ::chmod((app / "tavelune-invoke").c_str(), 0755);
    tools = root.path() / "tools";
    log = root.path() / "log";
    fs::create_directories(log);
    // Runs the command inside `do shell script "…"` through a real /bin/sh, as macOS would after
    // removing the AppleScript escapes; records its argv and its open descriptors.
    write_exec(tools / "osascript", R"SH(#!/bin/bash
export LC_ALL=C
printf '%s\0' "$@" > "$LOG/osascript.argv"
/bin/ls /proc/$$/fd > "$LOG/osascript.fds"
prefix='do shell script "'
suffix='" with administrator privileges'
[[ $# -eq 2 && $1 == -e && $2 == "$prefix"*"$suffix" ]] || { echo "stand-in: bad call" >&2; exit 90; }
body=${2#"$prefix"}
body=${body%"$suffix"}
cmd=
for (( i = 0; i < ${#body}; i++ )); do
  c=${body:i:1}
  if [[ $c == '\' ]]; then
    (( i++ ))
    c=${body:i:1}
  elif [[ $c == '"' ]]; then
    echo "stand-in: unescaped quote in the AppleScript string" >&2
    exit 91
  fi
  cmd+=$c
done
exec /bin/sh -c "$cmd"
)SH");
    write_exec(tools / "open", R"SH(#!/bin/bash
printf '%s\0' "$@" > "$LOG/open.argv"
echo "open says hello" >&2
[[ $OPEN_MODE == signal ]] && kill -TERM $$
exit "${OPEN_EXIT:-0}"
)SH");
    // pkexec's statuses: 126 the dialog was dismissed, 127 not authorised or no agent.
    write_exec(tools / "pkexec", R"SH(#!/bin/bash
printf '%s\0' "$@" > "$LOG/pkexec.argv"
case $PKEXEC_MODE in
  dismiss) exit 126 ;;
  denied) echo "Error executing command as another user: Not authorized" >&2; exit 127 ;;
esac
[[ $1 == --disable-internal-agent ]] || { echo "stand-in: agent not disabled" >&2; exit 90; }
shift
exec "$@"
)SH");
  }

  // The installer the test ships: records how it was started, then behaves as MODE says.
  void ship_script() {
    write_exec(resources / "install-daemon.sh", R"SH(#!/bin/bash
printf '%s\0' "$0" "$@" > "$LOG/script.argv"
case $MODE in
  ok) echo "all done"; echo "warnings" >&2; exit 0 ;;
  cancel) echo "0:57: execution error: The administrator user name or password was incorrect. (-128)" >&2; exit 1 ;;
  fail) printf '\n %s \n' "$(printf "$UNIT%.0s" $(seq 1000))"; printf '  node missing \n' >&2; exit 3 ;;
  quiet) echo "  no daemon program " >&2; exit 2 ;;
esac
)SH");
  }

  test::ChildRun mac(const std::string& command, std::map<std::string, std::string> extra = {},
                     std::string path = {}) {
    return run("mac_installer", command, std::move(extra), std::move(path));
  }
  test::ChildRun invoke(const std::string& command, std::map<std::string, std::string> extra = {},
                        std::string path = {}) {
    return run("tavelune-invoke", command, std::move(extra), std::move(path));
  }
  test::ChildRun run(const std::string& program, const std::string& command,
                     std::map<std::string, std::string> extra, std::string path) {
    std::map<std::string, std::string> env = {
        {"HOME", root.path().string()},
        {"PATH", path.empty() ? tools.string() + ":/usr/bin:/bin" : path},
        {"LOG", log.string()}};
    for (auto& [k, v] : extra) env[k] = v;
    return test::run_child({(app / program).string(), command}, env);
  }

  test::TempDir root;
  fs::path app, resources, tools, log;
};

TEST_F(InstallerRun, TrickyPathsReachTheScriptIntact) {
  ship_script();
  auto r = mac("install_daemon", {{"MODE", "ok"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true}\n");
  EXPECT_EQ(split_nul(test::read_file(log / "script.argv")),
            (std::vector<std::string>{(resources / "install-daemon.sh").string(), resources.string()}));
  auto argv = split_nul(test::read_file(log / "osascript.argv"));
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "-e");
  // osascript inherits nothing but its three standard streams (bash keeps 255 for the script).
  EXPECT_EQ(test::read_file(log / "osascript.fds"), "0\n1\n2\n255\n");
}

TEST_F(InstallerRun, UnsuccessfulRunsBecomeMessages) {
  ship_script();
  auto cancel = mac("install_daemon", {{"MODE", "cancel"}});
  EXPECT_EQ(cancel.exit_code, 1);
  EXPECT_EQ(cancel.err, "已取消安装\n");

  auto quiet = mac("install_daemon", {{"MODE", "quiet"}});
  EXPECT_EQ(quiet.err, "安装失败：no daemon program\n");

  auto ascii = mac("install_daemon", {{"MODE", "fail"}, {"UNIT", "x"}});
  EXPECT_EQ(ascii.err, "安装失败：node missing（" + repeat("x", 300) + "）\n");

  auto wide = mac("install_daemon", {{"MODE", "fail"}, {"UNIT", "é汉"}});
  EXPECT_EQ(wide.err, "安装失败：node missing（" + repeat("é汉", 150) + "）\n");
}

TEST_F(InstallerRun, MissingScriptStartsNothing) {
  auto missing = mac("install_daemon");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, std::string(kScriptMissing) + "\n");
  fs::create_directories(resources / "install-daemon.sh");
  auto folder = mac("install_daemon");
  EXPECT_EQ(folder.err, std::string(kScriptMissing) + "\n");
  EXPECT_FALSE(fs::exists(log / "osascript.argv"));

  // A link to the script is followed.
  fs::remove(resources / "install-daemon.sh");
  write_exec(root.path() / "real-install.sh", "#!/bin/bash\nexit 0\n");
  fs::create_symlink(root.path() / "real-install.sh", resources / "install-daemon.sh");
  auto linked = mac("install_daemon");
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
}

TEST_F(InstallerRun, ToolsMissingFromPath) {
  ship_script();
  fs::create_directories(root.path() / "empty");
  auto install = mac("install_daemon", {}, (root.path() / "empty").string());
  EXPECT_EQ(install.err, "无法调起管理员授权：No such file or directory\n");
  auto fda = mac("open_fda_settings", {}, (root.path() / "empty").string());
  EXPECT_EQ(fda.err, "无法调起系统设置：No such file or directory\n");
}

TEST_F(InstallerRun, OpenFdaSettings) {
  auto ok = mac("open_fda_settings", {{"OPEN_EXIT", "0"}});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "{\"ok\":true}\n");
  EXPECT_EQ(split_nul(test::read_file(log / "open.argv")), std::vector<std::string>{kFdaAddress});
  // Its output is the app's own, not captured.
  EXPECT_EQ(ok.err, "open says hello\n");

  auto failed = mac("open_fda_settings", {{"OPEN_EXIT", "1"}});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "open says hello\n" + std::string(kFdaFailed) + "\n");

  auto killed = mac("open_fda_settings", {{"OPEN_MODE", "signal"}});
  EXPECT_EQ(killed.err, "open says hello\n" + std::string(kFdaFailed) + "\n");
}

TEST_F(InstallerRun, LinuxRunsTheScriptThroughPkexec) {
  ship_script();
  auto r = invoke("install_daemon", {{"MODE", "ok"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true}\n");
  const fs::path script = resources / "install-daemon.sh";
  // The script itself is the program, so polkit's action for its installed path applies.
  EXPECT_EQ(split_nul(test::read_file(log / "pkexec.argv")),
            (std::vector<std::string>{"--disable-internal-agent", script.string(), resources.string()}));
  EXPECT_EQ(split_nul(test::read_file(log / "script.argv")),
            (std::vector<std::string>{script.string(), resources.string()}));
  EXPECT_FALSE(fs::exists(log / "osascript.argv"));
}

TEST_F(InstallerRun, LinuxOutcomesBecomeMessages) {
  ship_script();
  const std::string by_hand = "在终端中手动运行：sudo " +
                              shell_quote((resources / "install-daemon.sh").string()) + " " +
                              shell_quote(resources.string());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"dialog dismissed", {{"PKEXEC_MODE", "dismiss"}}, "已取消安装"},
      {"not authorised or no agent", {{"PKEXEC_MODE", "denied"}},
       "无法获得管理员授权（当前用户无权安装，或桌面没有运行身份验证代理）。请" + by_hand},
      {"the installer's own failure, cut as on macOS", {{"MODE", "fail"}, {"UNIT", "x"}},
       "安装失败：node missing（" + repeat("x", 300) + "）"},
      // Only osascript reports a cancel as -128; here it is the script's own text.
      {"-128 is not a cancel here", {{"MODE", "cancel"}},
       "安装失败：0:57: execution error: The administrator user name or password was incorrect. "
       "(-128)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = invoke("install_daemon", c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.message + "\n");
  }

  fs::create_directories(root.path() / "empty");
  auto missing = invoke("install_daemon", {}, (root.path() / "empty").string());
  EXPECT_EQ(missing.err,
            "无法调起管理员授权：No such file or directory。请安装 pkexec，或" + by_hand + "\n");
}

TEST_F(InstallerRun, LinuxNeedsAnExecutableScript) {
  ship_script();
  ::chmod((resources / "install-daemon.sh").c_str(), 0644);
  auto r = invoke("install_daemon", {{"MODE", "ok"}});
  EXPECT_EQ(r.err, std::string(kScriptMissing) + "\n");
  EXPECT_FALSE(fs::exists(log / "pkexec.argv"));
}

TEST_F(InstallerRun, LinuxHasNoFullDiskAccessList) {
  auto r = invoke("open_fda_settings");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "“完全磁盘访问”是 macOS 的设置，这台电脑上无需授权\n");
  EXPECT_FALSE(fs::exists(log / "open.argv"));
}

}  // namespace
}  // namespace tvl::daemon
