// The shipped stand-in cloudcli-manager.js, run with a Node.js 22 against a temp HOME, directly
// and through tavelune-invoke.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "common/command_result.h"
#include "common/child_process.h"
#include "manager/fake_programs.h"
#include "manager/node_discovery.h"

namespace tvl::manager {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

const fs::path kBuild = TAVELUNE_BUILD_DIR;
const fs::path kScript = fs::path(TAVELUNE_SOURCE_DIR) / "resources/app-tools/cloudcli-manager.js";

// The build's shipped runtime, else a Node.js 22 found the usual way; empty when there is none.
fs::path node22() {
  DiscoveryInputs in = DiscoveryInputs::current(AppContext::with_resource_dir(kBuild / "resources"));
  auto found = find_node(in);
  const fs::path* p = found ? &*found : nullptr;
  if (!p) return {};
  auto major = node_major(*p, in.env);
  return major && *major >= kMinimumNodeMajor ? *p : fs::path();
}

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One HTTP/1.0 GET on the loopback address; the whole raw answer.
std::string http_get(uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET " + target + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, n);
    }
  }
  ::close(fd);
  return answer;
}

std::string sha256_hex(const std::string& text) {
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size()));
  std::string out(hash);
  g_free(hash);
  return out;
}

class StandinManager : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = node22();
    if (node_.empty()) GTEST_SKIP() << "no Node.js 22 or newer (build with the shipped runtime)";
    port_ = free_port();
    env_ = {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "TAVELUNE_NODE=" + node_.string(),
            "TAVELUNE_CONSOLE_PORT=" + std::to_string(port_), "TAVELUNE_CONSOLE=standin"};
  }
  void TearDown() override {
    if (node_.empty()) return;
    manager({"stop"});
    // Should stop have failed, do not leave a console behind.
    auto pid_file = home() / ".tavelune/cloudcli.pid";
    if (fs::exists(pid_file)) {
      auto pid = json::parse(test::read_text(pid_file), nullptr, false);
      if (pid.is_object() && pid["pid"].is_number_integer()) ::kill(pid["pid"].get<int>(), SIGKILL);
    }
  }

  fs::path home() const { return t_.path() / "home"; }

  // Runs the manager with node directly: exit code and the parsed last line.
  std::pair<std::optional<int>, json> manager(const std::vector<std::string>& args,
                                              const fs::path& script = kScript) {
    std::vector<std::string> argv{node_.string(), script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_child(argv, Environment(env_));
    auto& run = r.value();
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto line = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    return {run.exit_code, json::parse(line, nullptr, false)};
  }

  // Runs one command through tavelune-invoke: the value, or the message prefixed with "error ".
  json invoke(const std::string& name, const std::string& args = "{}") {
    auto r = run_child({(kBuild / "tavelune-invoke").string(), name, args}, Environment(env_));
    auto& run = r.value();
    if (run.exit_code != 0) return "error " + run.err;
    return json::parse(run.out, nullptr, false);
  }

  TempDir t_;
  fs::path node_;
  uint16_t port_ = 0;
  std::vector<std::string> env_;
};

TEST_F(StandinManager, StartStatusSignInStopThroughInvoke) {
  json before = invoke("cloudcli_status");
  EXPECT_EQ(before["running"], false);
  EXPECT_EQ(before["healthy"], false);
  EXPECT_EQ(before["needsSetup"], true);

  json started = invoke("cloudcli_start");
  ASSERT_TRUE(started.is_object()) << started;
  EXPECT_EQ(started["ok"], true);
  ASSERT_TRUE(started["adminPassword"].is_string());

  json status = invoke("cloudcli_status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["healthy"], true);
  EXPECT_EQ(status["needsSetup"], false);

  json config = invoke("cloudcli_config");
  EXPECT_EQ(config["cloudcli"]["port"], port_);
  EXPECT_EQ(config["cloudcli"]["adminUser"], "admin");
  EXPECT_EQ(config["cloudcli"]["adminPassword"], started["adminPassword"]);
  std::string ticket = config["cloudcli"]["autoLoginToken"].get<std::string>();
  ASSERT_GE(ticket.size(), 16u);

  // Only the start that set the console up carries the password.
  json again = invoke("cloudcli_start");
  EXPECT_EQ(again["ok"], true);
  EXPECT_FALSE(again.contains("adminPassword")) << again;

  std::string signed_in = http_get(port_, "/api/auth/auto?ticket=" + ticket);
  EXPECT_EQ(signed_in.rfind("HTTP/1.1 302", 0), 0u) << signed_in;
  EXPECT_NE(signed_in.find("Set-Cookie: tvl_console="), std::string::npos);
  EXPECT_NE(signed_in.find("Location: /"), std::string::npos);
  // A ticket signs in once; the next config answer carries a fresh one.
  EXPECT_EQ(http_get(port_, "/api/auth/auto?ticket=" + ticket).rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_NE(invoke("cloudcli_config")["cloudcli"]["autoLoginToken"], ticket);
  EXPECT_EQ(http_get(port_, "/api/auth/auto?ticket=wrong").rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_EQ(http_get(port_, "/api/auth/auto").rfind("HTTP/1.1 401", 0), 0u);

  json stopped = invoke("cloudcli_stop");
  EXPECT_EQ(stopped["stopped"], true);
  json after = invoke("cloudcli_status");
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["healthy"], false);
  EXPECT_EQ(http_get(port_, "/health"), "");

  for (const char* f : {"cloudcli.json", "cloudcli.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home() / ".tavelune" / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// The cheap check a hidden page makes instead of a status run: yes only while the console the
// status named still runs and listens.
TEST_F(StandinManager, AliveOnlyWhileTheConsoleItselfListens) {
  ASSERT_EQ(invoke("cloudcli_start")["ok"], true);
  json status = invoke("cloudcli_status");
  ASSERT_EQ(status["healthy"], true) << status;
  const auto pid = status["pid"].get<uint32_t>();
  const auto port = status["port"].get<uint16_t>();
  auto alive = [&](uint32_t p, uint16_t q) {
    return invoke("cloudcli_alive", json{{"pid", p}, {"port", q}}.dump());
  };
  EXPECT_EQ(alive(pid, port), true);
  EXPECT_EQ(alive(static_cast<uint32_t>(::getpid()), port), false) << "a process that is no console";
  EXPECT_EQ(alive(1, port), false);
  EXPECT_EQ(alive(pid, free_port()), false) << "a port nobody listens on";
  EXPECT_EQ(alive(pid, 0), false);

  ASSERT_EQ(invoke("cloudcli_stop")["stopped"], true);
  EXPECT_EQ(alive(pid, port), false);
}

// What a shown page compares before it runs the manager: equal while nothing changed (reading
// changes nothing), different once the console stops; the shown ticket until it is spent.
TEST_F(StandinManager, WatchMovesOnlyWithTheConsole) {
  ASSERT_EQ(invoke("cloudcli_start")["ok"], true);
  const auto port = invoke("cloudcli_status")["port"].get<uint16_t>();
  const std::string ticket = invoke("cloudcli_config")["cloudcli"]["autoLoginToken"];
  auto watch = [&](const std::string& t) {
    return invoke("cloudcli_watch", json{{"port", port}, {"ticket", t}}.dump());
  };
  json before = watch(ticket);
  EXPECT_EQ(before["alive"], true) << before;
  EXPECT_TRUE(before["pidFile"].is_string() && before["stateFile"].is_string()) << before;
  EXPECT_FALSE(before["listeners"].empty()) << before;
  EXPECT_EQ(before["ticket"], true);
  EXPECT_EQ(watch("")["ticket"], nullptr);
  EXPECT_EQ(watch("not a ticket!")["ticket"], false);

  invoke("cloudcli_status");
  invoke("cloudcli_config");
  json again = watch(ticket);
  EXPECT_EQ(again, before) << "a read moved what the page compares";

  fs::remove(home() / ".tavelune/console-tickets" / sha256_hex(ticket));
  EXPECT_EQ(watch(ticket)["ticket"], false);

  ASSERT_EQ(invoke("cloudcli_stop")["stopped"], true);
  json after = watch("");
  EXPECT_EQ(after["alive"], false);
  EXPECT_NE(after["pidFile"], before["pidFile"]);
  EXPECT_TRUE(after["listeners"].empty()) << after;
}

TEST_F(StandinManager, TelemetryAndScanAreRecordedInTheConfig) {
  EXPECT_EQ(invoke("set_telemetry", R"({"enabled":true})")["telemetryOptIn"], true);
  EXPECT_EQ(invoke("cloudcli_config")["telemetryOptIn"], true);
  EXPECT_EQ(invoke("set_telemetry", R"({"enabled":false})")["telemetryOptIn"], false);
  EXPECT_EQ(invoke("cloudcli_config")["telemetryOptIn"], false);

  // Nothing on Linux asks before the files are read: consent holds before any scan, so the panel
  // never prompts about a system dialog that does not exist.
  json before = invoke("cloudcli_config");
  std::string boot = test::read_text("/proc/sys/kernel/random/boot_id");
  boot.erase(boot.find_last_not_of("\n") + 1);
  EXPECT_EQ(before["bootUUID"], boot);
  EXPECT_EQ(before["providerScanConsent"], true);
  EXPECT_EQ(before["providerConsentBoot"], boot);
  EXPECT_EQ(before["providerConsentAskedBoot"], boot);

  EXPECT_EQ(invoke("cloudcli_scan")["granted"], true);
  json after = invoke("cloudcli_config");
  EXPECT_EQ(after["providerScanConsent"], true);
  EXPECT_EQ(after["providerConsentBoot"], boot);
  EXPECT_EQ(after["providerConsentAskedBoot"], boot);
}

TEST_F(StandinManager, ProvidersAndClaudeFromTheEnvironment) {
  const std::string shell_token = "sk-shell-0123456789abcdef";
  const std::string settings_token = "sk-settings-fedcba9876543210";
  env_.push_back("ANTHROPIC_BASE_URL=https://relay.example.com:8443/v1");
  env_.push_back("ANTHROPIC_AUTH_TOKEN=" + shell_token);
  t_.write("home/.claude/settings.json",
           R"({"env":{"ANTHROPIC_BASE_URL":"https://other.example.org","ANTHROPIC_AUTH_TOKEN":")" +
               settings_token + R"(","ANTHROPIC_MODEL":"<b>m</b>"}})");
  test::write_program(t_.path() / "bin/claude", "#!/bin/sh\n");
  env_[1] = "PATH=" + (t_.path() / "bin").string() + ":/usr/bin:/bin";

  auto [code, config] = manager({"config"});
  EXPECT_EQ(code, 0);
  ASSERT_EQ(config["providers"].size(), 2u) << config;
  const json& shell = config["providers"][0];
  EXPECT_EQ(shell["source"], "shell");
  EXPECT_EQ(shell["host"], "relay.example.com:8443");
  EXPECT_EQ(shell["tokenPreview"], "sk-s…ef");
  EXPECT_EQ(shell["isDefault"], false);
  EXPECT_TRUE(shell["model"].is_null());
  const json& settings = config["providers"][1];
  EXPECT_EQ(settings["source"], "claude-settings");
  EXPECT_EQ(settings["host"], "other.example.org");
  EXPECT_EQ(settings["model"], "<b>m</b>");
  EXPECT_EQ(settings["isDefault"], true);
  EXPECT_EQ(config["claudePath"], (t_.path() / "bin/claude").string());
  std::string all = config.dump();
  EXPECT_EQ(all.find(shell_token), std::string::npos);
  EXPECT_EQ(all.find(settings_token), std::string::npos);
}

TEST_F(StandinManager, FailuresAnswerOkFalseAndExitOne) {
  auto [code, answer] = manager({"telemetry", "maybe"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].is_string());

  auto [code2, answer2] = manager({"launch"});
  EXPECT_EQ(code2, 1);
  EXPECT_EQ(answer2["ok"], false);
  EXPECT_TRUE(answer2["hint"].is_string());

  // Through the command the two texts arrive joined.
  auto busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  json failed = invoke("cloudcli_start");
  ::close(busy);
  EXPECT_EQ(failed, "error CloudCLI 控制台无法启动：端口 " + std::to_string(port_) +
                        " 已被占用（请关闭占用该端口的程序后重试）\n");
}

TEST_F(StandinManager, OverlappingRunsLoseNoState) {
  auto started = std::async(std::launch::async, [this] { return invoke("cloudcli_start"); });
  std::vector<std::future<std::pair<std::optional<int>, json>>> others;
  for (const char* verb : {"scan", "telemetry", "scan", "telemetry"}) {
    others.push_back(std::async(std::launch::async, [this, verb] {
      return std::string(verb) == "scan" ? manager({"scan"}) : manager({"telemetry", "on"});
    }));
  }
  for (auto& o : others) EXPECT_EQ(o.get().first, 0);
  json start = started.get();
  ASSERT_TRUE(start.is_object()) << start;
  json config = invoke("cloudcli_config");
  EXPECT_EQ(config["cloudcli"]["adminPassword"], start["adminPassword"]);
  EXPECT_EQ(config["telemetryOptIn"], true);
  EXPECT_EQ(config["providerScanConsent"], true);
}

TEST_F(StandinManager, UnreadableStateIsReportedNotOverwritten) {
  t_.write("home/.tavelune/cloudcli.json", "{\"adminPassword\": \"keep");
  json status = invoke("cloudcli_status");
  ASSERT_TRUE(status.is_string());
  EXPECT_NE(status.get<std::string>().find("cloudcli.json 内容已损坏（请修复或删除该文件后重试）"),
            std::string::npos)
      << status;
  EXPECT_TRUE(invoke("set_telemetry", R"({"enabled":true})").is_string());
  EXPECT_EQ(test::read_text(home() / ".tavelune/cloudcli.json"), "{\"adminPassword\": \"keep");
}

TEST_F(StandinManager, RunsFromACopyOutsideTheRepository) {
  // The script and the modules beside it, as the app ships them.
  fs::path copy = t_.path() / "app-tools/cloudcli-manager.js";
  fs::copy(fs::path(kScript).parent_path(), copy.parent_path(), fs::copy_options::recursive);
  // Without dev-standins/ beside it the stand-in cannot be chosen; the real console's status runs.
  auto [refused, answer] = manager({"status"}, copy);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(answer["error"], "TAVELUNE_CONSOLE=standin 只能用于开发构建") << answer;
  std::erase(env_, "TAVELUNE_CONSOLE=standin");
  auto [code, status] = manager({"status"}, copy);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["installed"], false);
}

}  // namespace
}  // namespace tvl::manager

namespace tvl::manager {
namespace {

// Argument decoding happens before any manager run, so no Node.js is needed here.
TEST(ConsoleCommands, SetTelemetryRefusesAMissingOrWrongEnabled) {
  TempDir t;
  Environment env({"HOME=" + t.path().string(), "PATH=/usr/bin:/bin"});
  for (const char* args : {"{}", R"({"enabled":"yes"})", R"({"enabled":null})"}) {
    SCOPED_TRACE(args);
    auto r = run_child({(kBuild / "tavelune-invoke").string(), "set_telemetry", args}, env);
    const auto& run = r.value();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("invalid args", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("enabled"), std::string::npos);
    EXPECT_NE(run.err.find("set_telemetry"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(t.path() / ".tavelune"));  // the manager never ran
}

}  // namespace
}  // namespace tvl::manager
