#include "settings/launch_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "settings/autostart_entry.h"
#include "settings/run_child.h"
#include "support/temp_dir.h"

namespace tvl::settings {
namespace {
namespace fs = std::filesystem;

std::string expected_plist(const std::string& escaped_program) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>ink.tavelune.app</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n"
         "    <string>" +
         escaped_program +
         "</string>\n"
         "    <string>--autostart</string>\n"
         "  </array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "</dict>\n"
         "</plist>\n";
}

TEST(LaunchAgent, FileIsTheFifteenLines) {
  std::string text = agent_plist("/opt/Tavelune Beta/tavelune");
  EXPECT_EQ(text, expected_plist("/opt/Tavelune Beta/tavelune"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
}

TEST(LaunchAgent, PathsUnderHomeOrRoot) {
  EXPECT_EQ(launch_agent_path(fs::path("/")), fs::path("/Library/LaunchAgents/ink.tavelune.app.plist"));
  EXPECT_EQ(launch_agent_path(fs::path("/Users/kim")),
            fs::path("/Users/kim/Library/LaunchAgents/ink.tavelune.app.plist"));
}

TEST(LaunchAgent, ProgramPathPrefersTheInstalledCopy) {
  test::TempDir t;
  fs::path installed = t.path() / "Applications/Tavelune.app/Contents/MacOS";
  fs::path exe = t.path() / "build/tavelune";
  t.write("build/tavelune", "");

  // No installed copy: the running executable.
  EXPECT_EQ(agent_program_path(installed, exe), exe.string());
  // A folder of that name is not a program.
  fs::create_directories(installed / "tavelune");
  EXPECT_EQ(agent_program_path(installed, exe), exe.string());
  fs::remove(installed / "tavelune");
  // A link to a regular file counts, as an installed copy does.
  t.write("elsewhere/real", "");
  fs::create_symlink(t.path() / "elsewhere/real", installed / "tavelune");
  EXPECT_EQ(agent_program_path(installed, exe), (installed / "tavelune").string());
  fs::remove(installed / "tavelune");
  t.write("Applications/Tavelune.app/Contents/MacOS/tavelune", "");
  EXPECT_EQ(agent_program_path(installed, exe), (installed / "tavelune").string());
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(agent_program_path(t.path() / "none", "/opt/t\xff/tavelune"),
            "/opt/t\xef\xbf\xbd/tavelune");
}

// Whichever program writes the agent, it starts the app: tavelune-invoke (or a program replaced
// on disk while it runs) names the app, never itself.
TEST(LaunchAgent, ProgramPathIsAlwaysTheApp) {
  test::TempDir t;
  fs::path installed = t.path() / "usr/bin";
  struct Case {
    const char* running;
    bool installed_copy;
    fs::path want;
  };
  const Case cases[] = {
      {"build/tavelune-invoke", false, t.path() / "build/tavelune"},
      {"build/tavelune", false, t.path() / "build/tavelune"},
      {"usr/bin/tavelune (deleted)", false, t.path() / "usr/bin/tavelune"},
      {"build/tavelune-invoke", true, installed / "tavelune"},
      {"usr/bin/tavelune-invoke", true, installed / "tavelune"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + (c.installed_copy ? ", installed" : ""));
    fs::remove_all(installed);
    if (c.installed_copy) t.write("usr/bin/tavelune", "");
    EXPECT_EQ(agent_program_path(installed, t.path() / c.running), c.want.string());
  }
}

TEST(LaunchAgent, SpecialCharactersGiveWellFormedXml) {
  test::TempDir t;
  const std::string program = "/Users/a/A&B <dev> ]]>/tavelune";
  AutostartEnv env{t.path(), t.path() / "none", fs::path(program)};
  ASSERT_TRUE(sync_autostart(env).has_value());
  fs::path agent = launch_agent_path(t.path());
  std::string text = test::read_file(agent);
  EXPECT_EQ(text, expected_plist("/Users/a/A&amp;B &lt;dev&gt; ]]&gt;/tavelune"));
  if (::access("/usr/bin/xmllint", X_OK) == 0) {
    auto r = test::run_child({"/usr/bin/xmllint", "--nonet", "--xpath",
                              "string(/plist/dict/array/string[1])", agent.string()},
                             {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, program + "\n");
  }
}

TEST(LaunchAgent, SyncFollowsTheSetting) {
  test::TempDir t;
  fs::path exe = t.path() / "bin/tavelune";
  t.write("bin/tavelune", "");
  AutostartEnv env{t.path(), t.path() / "Applications", exe};
  fs::path agent = launch_agent_path(t.path());

  // No autostart member (and a broken file): on.
  t.write(".tavelune/config.json", "{broken");
  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_EQ(test::read_file(agent), expected_plist(exe.string()));

  // A string is not a boolean: still on, and a stale path is corrected.
  t.write(".tavelune/config.json", R"({"appSettings":{"autostart":"false"}})");
  { std::ofstream(agent) << "stale"; }
  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_EQ(test::read_file(agent), expected_plist(exe.string()));

  // Off: the file goes; off again with no file is success and creates nothing.
  t.write(".tavelune/config.json", R"({"appSettings":{"autostart":false}})");
  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_FALSE(fs::exists(agent));
  fs::remove_all(t.path() / "Library");
  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_FALSE(fs::exists(t.path() / "Library"));
}

TEST(LaunchAgent, SyncFailuresCarryTheirText) {
  auto text = [](int err) { return std::error_code(err, std::generic_category()).message(); };
  test::TempDir t;
  {
    SCOPED_TRACE("executable unknown");
    AutostartEnv env{t.path(), t.path() / "none", Unexpected("no such process image")};
    auto s = sync_autostart(env);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "no such process image");
  }
  {
    SCOPED_TRACE("LaunchAgents cannot be created");
    test::TempDir home;
    home.write("Library", "file");
    AutostartEnv env{home.path(), home.path() / "none", fs::path("/bin/true")};
    auto s = sync_autostart(env);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error() == text(EEXIST) || s.error() == text(ENOTDIR)) << s.error();
  }
  {
    SCOPED_TRACE("agent path is a folder when turning off");
    test::TempDir home;
    home.write(".tavelune/config.json", R"({"appSettings":{"autostart":false}})");
    fs::create_directories(launch_agent_path(home.path()));
    AutostartEnv env{home.path(), home.path() / "none", fs::path("/bin/true")};
    auto s = sync_autostart(env);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), text(EISDIR));
  }
}

// Through the command, as the panel calls it: this machine's form of the agent, naming the
// running program.
TEST(LaunchAgent, AppSettingsSetWritesAndRemovesTheAgent) {
  test::TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"XDG_CONFIG_HOME", (home.path() / "cfg").string()},
                                                  {"PATH", "/usr/bin:/bin"}};
  const bool mac = host_os() == HostOs::kMacos;
  fs::path agent = mac ? home.path() / "Library/LaunchAgents/ink.tavelune.app.plist"
                       : home.path() / "cfg/autostart/ink.tavelune.app.desktop";
  auto on = test::run_child({test::invoke_path(), "app_settings_set", R"({"autostart":true})"}, env);
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_EQ(json::parse(on.out),
            json({{"autostart", true}, {"trayVisible", true}, {"autoOpenConsole", true}}));
  // tavelune-invoke wrote it, yet it starts the app.
  fs::path installed = fs::path(mac ? kMacInstalledDir : TAVELUNE_INSTALLED_BINDIR) / "tavelune";
  std::string program =
      fs::exists(installed) ? installed.string()
                            : (fs::canonical(test::invoke_path()).parent_path() / "tavelune").string();
  EXPECT_EQ(test::read_file(agent), mac ? expected_plist(program) : autostart_entry(program));
  EXPECT_FALSE(fs::exists(mac ? home.path() / "cfg" : home.path() / "Library"));

  auto off =
      test::run_child({test::invoke_path(), "app_settings_set", R"({"autostart":false})"}, env);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(json::parse(off.out)["autostart"], false);
  EXPECT_FALSE(fs::exists(agent));
}

}  // namespace
}  // namespace tvl::settings
