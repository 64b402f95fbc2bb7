/*
 * Drives the settings commands against a temporary home folder, first by calling app_settings_set
 * directly and then by running tavelune-invoke as a child process. The direct tests compare the
 * answer with the tray snapshot and the stored file, since a call can store a value and still fail
 * to apply it. Failures come from an unknown executable, a refusing tray backend or a poisoned
 * lock, and they show the order autostart, trayVisible, autoOpenConsole.
 */
#include "settings/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "settings/run_child.h"
#include "settings/user_config.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"
#include "tray/tray_items.h"

namespace tvl::settings {
namespace {
namespace fs = std::filesystem;

// Only set_visible can fail, and just when a refusal text was given; that text is then expected
// unchanged as the command's error.
class VisibilityBackend : public TrayBackend {
 public:
  explicit VisibilityBackend(std::optional<std::string> refuse) : refuse_(std::move(refuse)) {}
  Result<void> set_icon(const std::string&, const std::vector<uint8_t>&) override { return {}; }
  Result<void> set_status_text(const std::string&) override { return {}; }
  Result<void> set_connect_enabled(bool) override { return {}; }
  Result<void> set_disconnect_enabled(bool) override { return {}; }
  Result<void> set_visible(bool) override {
    return refuse_ ? Unexpected(*refuse_) : Result<void>{};
  }

 private:
  std::optional<std::string> refuse_;
};

std::shared_ptr<TrayItems> tray(std::optional<std::string> refuse = std::nullopt) {
  return std::make_shared<TrayItems>(std::make_unique<VisibilityBackend>(std::move(refuse)));
}

// Returns what is on disk without defaults filled in, so a key that was never written can be told
// from one stored as true.
json stored(const fs::path& home) {
  json doc = read_user_config(home);
  return doc.contains("appSettings") ? doc["appSettings"] : json::object();
}

class AppSettingsSet : public ::testing::Test {
 protected:
  // Every path lies under the temporary home, so a test that turns autostart on or off leaves the
  // real user's login items alone.
  AutostartEnv env() {
    fs::path exe = home.path() / "bin/tavelune";
    return {home.path(), home.path() / "Applications", exe};
  }
  test::TempDir home;
  BlockingPool pool;
};

TEST_F(AppSettingsSet, AllThreeApplyInOrderAndAnswerTheStoredSettings) {
  auto items = tray();
  CommandResult r = app_settings_set({false, false, false}, items, &pool, env());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(),
            json({{"autostart", false}, {"trayVisible", false}, {"autoOpenConsole", false}}));
  EXPECT_FALSE(items->snapshot().visible);
  EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents/ink.tavelune.app.plist"));

  // nullopt leaves a setting as it was: autostart stays false from the first call, so the answer
  // must come from the stored settings and not from the arguments alone.
  r = app_settings_set({std::nullopt, true, std::nullopt}, items, &pool, env());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(items->snapshot().visible);
  EXPECT_EQ(r.value()["trayVisible"], true);
  EXPECT_EQ(r.value()["autostart"], false);
}

TEST_F(AppSettingsSet, NothingGivenChangesNothing) {
  CommandResult r = app_settings_set({}, tray(), &pool, env());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(),
            json({{"autostart", true}, {"trayVisible", true}, {"autoOpenConsole", true}}));
  // No folder is created, so the three true values in the answer are defaults.
  EXPECT_FALSE(fs::exists(home.path() / ".tavelune"));
}

TEST_F(AppSettingsSet, NoTrayYetOnlyStores) {
  CommandResult r = app_settings_set({std::nullopt, false, std::nullopt}, nullptr, &pool, env());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(stored(home.path()), json({{"trayVisible", false}}));
}

TEST_F(AppSettingsSet, FirstFailureStopsTheRest) {
  {
    SCOPED_TRACE("login agent cannot be written");
    AutostartEnv broken = env();
    broken.exe = Unexpected("executable unknown");
    auto items = tray();
    CommandResult r = app_settings_set({true, false, false}, items, &pool, broken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "executable unknown");
    // autostart is stored before the login agent is attempted, so its value stays after the
    // failure, while the two later settings are neither stored nor applied.
    EXPECT_EQ(stored(home.path()), json({{"autostart", true}}));
    EXPECT_TRUE(items->snapshot().visible);
  }
  // The next block compares the whole stored object, so the autostart key left by this one has to
  // go.
  fs::remove_all(home.path() / ".tavelune");
  {
    SCOPED_TRACE("tray refuses");
    auto items = tray("menu bar unavailable");
    CommandResult r = app_settings_set({std::nullopt, false, false}, items, &pool, env());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "menu bar unavailable");
    EXPECT_EQ(stored(home.path()), json({{"trayVisible", false}}));
    // A refused change leaves the tray model at its old value, although the file already says
    // false.
    EXPECT_TRUE(items->snapshot().visible);
  }
  fs::remove_all(home.path() / ".tavelune");
  {
    SCOPED_TRACE("lock poisoned by an earlier holder");
    auto items = tray();
    // The exception leaves with_lock while the lock is held, which poisons it; the next command
    // then gets an error instead of working on a half-changed tray.
    EXPECT_THROW((void)items->with_lock([](TrayBackend&, TrayModel&) -> Result<void> {
      throw std::runtime_error("fault");
    }),
                 std::runtime_error);
    CommandResult r = app_settings_set({std::nullopt, false, true}, items, &pool, env());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(stored(home.path()), json({{"trayVisible", false}}));
  }
}

// The command table's decoding, end to end through tavelune-invoke.
TEST(AppSettingsCommands, ThroughTheDispatcher) {
  test::TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"PATH", "/usr/bin:/bin"}};
  auto get = test::run_child({test::invoke_path(), "app_settings_get"}, env);
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(get.out, "{\"autoOpenConsole\":true,\"autostart\":true,\"trayVisible\":true}\n");

  // null counts as not given: trayVisible is answered as true by default and does not appear in
  // the file below.
  auto set = test::run_child(
      {test::invoke_path(), "app_settings_set", R"({"autoOpenConsole":false,"trayVisible":null})"},
      env);
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "{\"autoOpenConsole\":false,\"autostart\":true,\"trayVisible\":true}\n");
  std::ifstream in(home.path() / ".tavelune/config.json", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, "{\n  \"appSettings\": {\n    \"autoOpenConsole\": false\n  }\n}");

  auto bad = test::run_child({test::invoke_path(), "app_settings_set", R"({"trayVisible":"no"})"},
                             env);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("invalid args"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("trayVisible"), std::string::npos) << bad.err;
  // file was read before the rejected call, so equality shows that this call wrote nothing.
  EXPECT_EQ(json::parse(file), read_user_config(home.path()));
}

}  // namespace
}  // namespace tvl::settings
