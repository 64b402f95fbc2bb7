#include "settings/autostart_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "settings/launch_agent.h"
#include "support/temp_dir.h"

namespace tvl::settings {
namespace {
namespace fs = std::filesystem;

AutostartEnv linux_env(const test::TempDir& t, Result<fs::path> exe) {
  AutostartEnv env{t.path() / "home", t.path() / "usr/bin", std::move(exe), HostOs::kLinux,
                   t.path() / "config"};
  return env;
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

TEST(AutostartEntry, ExecQuoting) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/tavelune"), "\"/usr/bin/tavelune\"");
  EXPECT_EQ(desktop_exec_quote(R"(a"b`c$d\e%f g)"), R"("a\"b\`c\$d\\e%%f g")");
  EXPECT_EQ(desktop_exec_quote(""), "\"\"");
}

TEST(AutostartEntry, TheWholeFile) {
  EXPECT_EQ(autostart_entry("/opt/My Apps/tavelune"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tavelune\n"
            "Exec=\"/opt/My Apps/tavelune\" --autostart\n"
            "TryExec=/opt/My Apps/tavelune\n"
            "Icon=ink.tavelune.app\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Exec quoting first, then the key-file escaping doubles every backslash again.
  EXPECT_NE(autostart_entry(R"(/a\b)").find(R"(Exec="/a\\\\b" --autostart)"), std::string::npos);
}

// The session reads the entry with GLib's desktop-entry parser: launching it through GLib must
// run exactly our program with exactly "--autostart", whatever the path holds.
TEST(AutostartEntry, GlibLaunchesExactlyTheProgram) {
  const std::vector<std::string> folders = {
      "plain",
      "with spaces  and\ttab",
      R"(quote " and 'apostrophe')",
      R"(dollar $HOME ${x} and `id` backtick)",
      R"(back\slash \" \\ end\)",
      // A '%' is written as "%%" and GLib expands it back when launching, but GLib 2.74 checks
      // that the Exec program exists before that expansion and so refuses such an entry; the
      // quoting itself is covered by ExecQuoting.
      " leading space",
      "汉字 é",
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    test::TempDir t;
    fs::path program = t.path() / folder / "tavelune";
    fs::path out = t.path() / "argv";
    fs::create_directories(program.parent_path());
    // Written aside and renamed, so the test never reads a file the script is still writing.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$ARGV_OUT.part\"\n"
                              "mv \"$ARGV_OUT.part\" \"$ARGV_OUT\"\n";
    ::chmod(program.c_str(), 0755);
    AutostartEnv env = linux_env(t, program);

    ASSERT_TRUE(sync_autostart(env).has_value());
    fs::path entry = t.path() / "config/autostart/ink.tavelune.app.desktop";
    ASSERT_EQ(login_agent_path(env), entry);
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_FALSE(fs::exists(launch_agent_path(env.home)));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << test::read_file(entry);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Tavelune");
    char* tryexec = g_desktop_app_info_get_string(info, "TryExec");
    EXPECT_EQ(std::string(tryexec ? tryexec : ""), program.string());
    g_free(tryexec);

    GAppLaunchContext* ctx = g_app_launch_context_new();
    g_app_launch_context_setenv(ctx, "ARGV_OUT", out.c_str());
    GError* error = nullptr;
    gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, ctx, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &error);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    g_object_unref(ctx);
    g_object_unref(info);
    for (int i = 0; i < 200 && !fs::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(split_nul(test::read_file(out)),
              (std::vector<std::string>{program.string(), "--autostart"}));
  }
}

TEST(AutostartEntry, FollowsTheSettingAndPrefersTheInstalledProgram) {
  test::TempDir t;
  fs::path exe = t.write("build/tavelune", "");
  AutostartEnv env = linux_env(t, exe);
  fs::path entry = login_agent_path(env);

  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_EQ(test::read_file(entry), autostart_entry(exe.string()));

  // Installed from the package: the entry names the installed program, not the build.
  fs::path installed = t.write("usr/bin/tavelune", "");
  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_EQ(test::read_file(entry), autostart_entry(installed.string()));

  t.write("home/.tavelune/config.json", R"({"appSettings":{"autostart":false}})");
  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_FALSE(fs::exists(entry));
  ASSERT_TRUE(sync_autostart(env).has_value());  // off with no entry is success
  EXPECT_TRUE(fs::is_empty(t.path() / "config/autostart"));
  EXPECT_FALSE(fs::exists(launch_agent_path(env.home)));

  // An unwritable autostart folder comes back as the system's message.
  t.write("home/.tavelune/config.json", "{}");
  fs::remove_all(t.path() / "config");
  t.write("config", "a file where the folder should be");
  auto s = sync_autostart(env);
  ASSERT_FALSE(s.has_value());
  EXPECT_FALSE(s.error().empty());
}

// Upgrading: the entry goes by the application id, the name the window and the menu entry carry
// too, so the one an earlier version wrote is the one taken over; no second entry appears.
TEST(AutostartEntry, AnEarlierVersionsEntryIsTakenOverInPlace) {
  test::TempDir t;
  fs::path exe = t.write("opt/old/tavelune", "");
  AutostartEnv env = linux_env(t, exe);
  fs::path entry = login_agent_path(env);
  EXPECT_EQ(entry.filename(), "ink.tavelune.app.desktop");
  t.write("config/autostart/ink.tavelune.app.desktop",
          "[Desktop Entry]\nType=Application\nName=tavelune\nExec=/opt/old/tavelune --autostart\n");
  t.write("config/autostart/other-app.desktop", "[Desktop Entry]\n");

  ASSERT_TRUE(sync_autostart(env).has_value());
  EXPECT_EQ(test::read_file(entry), autostart_entry(exe.string()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path() / "config/autostart")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ink.tavelune.app.desktop", "other-app.desktop"}));
}

}  // namespace
}  // namespace tvl::settings
