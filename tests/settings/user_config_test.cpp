/*
 * Tests reading and writing of .tavelune/config.json under a temporary home. Reads never report an
 * error: an unusable file yields an empty document, and each toggle without a usable boolean
 * resolves to true. Writes change one key under appSettings, keep the other members of a valid
 * object, and return the reason when they refuse. The later tests cover links, permissions and
 * special files, then concurrent threads and processes, where the update must be locked as a whole
 * and readers must never meet a partly written file.
 */
#include "settings/user_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/run_child.h"
#include "support/temp_dir.h"

namespace tvl::settings {
namespace {
namespace fs = std::filesystem;

// config is the document as read and settings is what the toggles resolve to; the two differ when
// the JSON is valid but a value has the wrong type.
struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  json config;
  json settings;
};

TEST(UserConfig, ReadIsForgivingAndResolvesDefaults) {
  const json all_true = {{"autostart", true}, {"trayVisible", true}, {"autoOpenConsole", true}};
  // Text that fails to parse loses everything, even a valid toggle before the fault: with the
  // trailing comma, trayVisible false is ignored and resolves to true. Text that parses is
  // returned as it stands, so "trayVisible":"no" stays in the document while the setting falls
  // back to true. The 200 nested arrays count as a parse failure too.
  const std::vector<ReadCase> cases = {
      {"no file", std::nullopt, json::object(), all_true},
      {"comment", R"({"appSettings":{"trayVisible":false}} // off)", json::object(), all_true},
      {"trailing comma", R"({"appSettings":{"trayVisible":false},})", json::object(), all_true},
      {"empty file", "", json::object(), all_true},
      {"not utf-8", "{\"appSettings\":{\"autostart\":false},\"x\":\"\xff\"}", json::object(),
       all_true},
      {"string instead of boolean", R"({"zeta":1,"appSettings":{"trayVisible":"no"}})",
       json{{"zeta", 1}, {"appSettings", {{"trayVisible", "no"}}}}, all_true},
      {"empty array", "[]", json::array(), all_true},
      {"number", "7", json(7), all_true},
      {"appSettings null", R"({"appSettings":null})", json{{"appSettings", nullptr}}, all_true},
      {"appSettings a string", R"({"appSettings":"off"})", json{{"appSettings", "off"}}, all_true},
      {"all off", R"({"appSettings":{"autostart":false,"trayVisible":false,"autoOpenConsole":false}})",
       json{{"appSettings",
             {{"autostart", false}, {"trayVisible", false}, {"autoOpenConsole", false}}}},
       {{"autostart", false}, {"trayVisible", false}, {"autoOpenConsole", false}}},
      {"one off, surrounded by white space", " \n{\"appSettings\":{\"trayVisible\":false}}\n\n",
       json{{"appSettings", {{"trayVisible", false}}}},
       {{"autostart", true}, {"trayVisible", false}, {"autoOpenConsole", true}}},
      {"nested beyond the reader's depth",
       "{\"appSettings\":{\"trayVisible\":false},\"deep\":" + std::string(200, '[') +
           std::string(200, ']') + "}",
       json::object(), all_true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    if (c.file) home.write(".tavelune/config.json", *c.file);
    EXPECT_EQ(read_user_config(home.path()), c.config);
    EXPECT_EQ(app_settings(home.path()), c.settings);
    // The single-key lookup must agree with the full set, or two callers could see different
    // values for the same file.
    EXPECT_EQ(app_setting_bool(home.path(), "trayVisible"), c.settings["trayVisible"].get<bool>());
  }
}

// Without a HOME value the root folder stands in, so the resulting path is still absolute.
TEST(UserConfig, PathsUnderHomeOrRoot) {
  EXPECT_EQ(home_from_env(nullptr), fs::path("/"));
  EXPECT_EQ(user_config_path(home_from_env(nullptr)), fs::path("/.tavelune/config.json"));
  EXPECT_EQ(user_config_path(home_from_env("/home/a b")), fs::path("/home/a b/.tavelune/config.json"));
}

// An empty before means that neither the folder nor the file exists when the write starts.
struct WriteCase {
  const char* name;
  std::optional<std::string> before;
  const char* key;
  bool value;
  std::string after;  // exact bytes
};

TEST(UserConfig, WriteProducesExactBytes) {
  // The output has two-space indentation, no final newline, and keys sorted by byte value at each
  // level: "A" (0x41) comes before "_" (0x5F), which comes before "appSettings" (0x61). A root or
  // an appSettings that is not an object is replaced by one. Otherwise the rest survives: in the
  // toggles case autostart turns from true to false, while extra and trayVisible keep their
  // values.
  const std::vector<WriteCase> cases = {
      {"first write creates folder and file", std::nullopt, "autoOpenConsole", false,
       "{\n  \"appSettings\": {\n    \"autoOpenConsole\": false\n  }\n}"},
      {"invalid JSON is replaced", "{\"zeta\":1,} // x", "trayVisible", true,
       "{\n  \"appSettings\": {\n    \"trayVisible\": true\n  }\n}"},
      {"other members kept, appSettings sorted first", R"({"zeta":1,"appSettings":{"trayVisible":"no"}})",
       "trayVisible", false,
       "{\n  \"appSettings\": {\n    \"trayVisible\": false\n  },\n  \"zeta\": 1\n}"},
      {"array replaced by an object", "[1,2]", "autostart", false,
       "{\n  \"appSettings\": {\n    \"autostart\": false\n  }\n}"},
      {"null appSettings", R"({"appSettings":null})", "autostart", true,
       "{\n  \"appSettings\": {\n    \"autostart\": true\n  }\n}"},
      {"string appSettings", R"({"appSettings":"x"})", "autostart", false,
       "{\n  \"appSettings\": {\n    \"autostart\": false\n  }\n}"},
      {"number appSettings", R"({"appSettings":12})", "autostart", false,
       "{\n  \"appSettings\": {\n    \"autostart\": false\n  }\n}"},
      {"existing toggles kept and replaced",
       R"({"appSettings":{"trayVisible":false,"autostart":true,"extra":[1]}})", "autostart", false,
       "{\n  \"appSettings\": {\n    \"autostart\": false,\n    \"extra\": [\n      1\n    ],\n"
       "    \"trayVisible\": false\n  }\n}"},
      {"keys in byte order at every depth, text kept as UTF-8",
       "{\"b\":{\"z\":[],\"a\":[{\"y\":{},\"x\":\"\xc3\xa9\\n\"}],\"B\":null},\"A\":1.5,\"_\":-3}",
       "autostart", true,
       "{\n  \"A\": 1.5,\n  \"_\": -3,\n  \"appSettings\": {\n    \"autostart\": true\n  },\n"
       "  \"b\": {\n    \"B\": null,\n    \"a\": [\n      {\n        \"x\": \"\xc3\xa9\\n\",\n"
       "        \"y\": {}\n      }\n    ],\n    \"z\": []\n  }\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    if (c.before) home.write(".tavelune/config.json", *c.before);
    auto s = write_app_setting(home.path(), c.key, c.value);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(test::read_file(home.path() / ".tavelune/config.json"), c.after);
    // Only config.json and its lock file are left beside each other: no temporary files.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(home.path() / ".tavelune"))
      names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.lock"}));
  }
}

// The link points outside .tavelune. Renaming a new file over the link itself would cut it off and
// leave the user's real file with the old settings, so the write has to resolve the link first.
TEST(UserConfig, WriteKeepsModeAndFollowsLink) {
  test::TempDir home;
  fs::path real = home.write("dotfiles/tavelune.json", R"({"keep":true})");
  // 0640 is neither the 0600 of a typical temporary file nor the usual 0644 of a new one, so a
  // mode that was not carried over shows up.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_directories(home.path() / ".tavelune");
  fs::create_symlink(real, home.path() / ".tavelune/config.json");

  ASSERT_TRUE(write_app_setting(home.path(), "trayVisible", false).has_value());
  EXPECT_TRUE(fs::is_symlink(home.path() / ".tavelune/config.json"));
  EXPECT_EQ(test::read_file(real),
            "{\n  \"appSettings\": {\n    \"trayVisible\": false\n  },\n  \"keep\": true\n}");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permission, set-id
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(UserConfig, WriteFailuresCarryTheSystemText) {
  // Builds the expected text from the errno value, because the wording belongs to the C library
  // and differs between platforms.
  auto text = [](int err) { return std::error_code(err, std::generic_category()).message(); };
  {
    SCOPED_TRACE("folder cannot be created");
    test::TempDir home;
    home.write(".tavelune", "a file where the folder should be");
    auto s = write_app_setting(home.path(), "autostart", false);
    ASSERT_FALSE(s.has_value());
    // Which code appears depends on the step that fails: creating a folder over an existing file
    // gives EEXIST, while opening a path below that file gives ENOTDIR.
    EXPECT_TRUE(s.error() == text(EEXIST) || s.error() == text(ENOTDIR)) << s.error();
  }
  {
    SCOPED_TRACE("config.json is a folder");
    test::TempDir home;
    // The inner folder makes config.json non-empty, so the last check would notice if the write
    // had cleared it away to make room.
    fs::create_directories(home.path() / ".tavelune/config.json/inner");
    auto s = write_app_setting(home.path(), "autostart", false);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), text(EISDIR));
    EXPECT_TRUE(fs::is_directory(home.path() / ".tavelune/config.json/inner"));
  }
}

// config.json replaced by something that is not a settings file: reads give the defaults at once
// (no hang on a FIFO, no endless read of a device) and writes refuse, leaving it as it is.
TEST(UserConfig, HostileFilesNeitherHangNorGrowNorGetReplaced) {
  const json defaults = {{"autostart", true}, {"trayVisible", true}, {"autoOpenConsole", true}};
  // make receives the path of config.json, whose parent folder already exists. error_end follows
  // that full path in the expected message.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error_end;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       " is not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       " is not a regular file"},
      {"over 1 MiB",
       [](const fs::path& p) {
         // The padding alone is 1 << 20 = 1048576 bytes, exactly 1 MiB, so the JSON around it
         // takes the file over the limit. The text is valid and sets autostart to false; reading
         // the default true shows that the content was not used.
         std::ofstream(p) << R"({"appSettings":{"autostart":false},"pad":")"
                          << std::string(1 << 20, 'x') << "\"}";
       },
       " is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    fs::path file = home.path() / ".tavelune/config.json";
    fs::create_directories(file.parent_path());
    c.make(file);
    // symlink_status looks at the link itself, so the /dev/zero case checks that the link is still
    // there and not what it points to.
    auto before = fs::symlink_status(file).type();
    // A FIFO or a device has no file size to ask for, so 0 marks those cases and skips the size
    // check at the end.
    auto size = fs::is_regular_file(file) ? fs::file_size(file) : 0;
    EXPECT_EQ(app_settings(home.path()), defaults);
    auto s = write_app_setting(home.path(), "trayVisible", false);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), file.string() + c.error_end);
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    if (size) {
      EXPECT_EQ(fs::file_size(file), size);
    }
  }
}

// The folder holds the daemon's token too: only its owner may look inside. A link planted where
// the lock file goes is not followed.
TEST(UserConfig, FolderIsPrivateAndLockLinkIsNotFollowed) {
  test::TempDir home;
  // With this mask an ordinary new folder would get 0755, so the 0700 expected below must come
  // from the write itself. The mask belongs to the whole process and is put back right after the
  // call.
  mode_t old = ::umask(022);
  auto s = write_app_setting(home.path(), "autostart", false);
  ::umask(old);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(fs::status(home.path() / ".tavelune").permissions() & fs::perms::all,
            fs::perms::owner_all);

  // victim is never created here. The link to it dangles, so opening the lock file through the
  // link with creation allowed would make victim appear.
  fs::path victim = home.path() / "victim";
  // The first write left a real lock file under this name, and the link cannot be created until it
  // is gone.
  fs::remove(home.path() / ".tavelune/config.json.lock");
  fs::create_symlink(victim, home.path() / ".tavelune/config.json.lock");
  fs::remove(home.path() / ".tavelune/config.json");
  s = write_app_setting(home.path(), "autostart", true);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(app_settings(home.path())["autostart"], true);
}

// A file its owner made read-only is not swapped for a new one behind their back.
TEST(UserConfig, ReadOnlyFileIsLeftAlone) {
  test::TempDir home;
  fs::path file = home.write(".tavelune/config.json", R"({"frozen":true})");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // The write runs in a child process so that it can be given another user id without changing
  // that of the test.
  std::vector<std::string> cmd = {test::invoke_path(), "app_settings_set", R"({"trayVisible":false})"};
  // Permission bits do not stop root, so under root the 0444 mode would not cause the expected
  // EACCES.
  if (::geteuid() == 0) {
    // Root may write anything; run the app as an ordinary user who owns the home folder.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
    // The unprivileged user must own the folders as well as the file. Otherwise the refusal could
    // come from the folder's permissions and say nothing about the read-only file.
    for (const auto& p : {home.path(), home.path() / ".tavelune", file})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    // setpriv goes in front and runs the rest of the list as its command. Clearing the
    // supplementary groups keeps root's group rights from reaching the child.
    cmd.insert(cmd.begin(), {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534",
                             "--clear-groups"});
  }
  auto r = test::run_child(cmd, {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::error_code(EACCES, std::generic_category()).message() + "\n");
  EXPECT_EQ(test::read_file(file), R"({"frozen":true})");
}

// Each of the 8 threads writes 25 keys of its own, so 200 must be present at the end. Two writers
// that read the same old document would overwrite each other and leave fewer.
TEST(UserConfig, ParallelWritersLoseNothingAndReadersSeeWholeFiles) {
  test::TempDir home;
  home.write(".tavelune/config.json", R"({"other":"kept"})");
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 25;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (writing) {
      std::string text = test::read_file(home.path() / ".tavelune/config.json");
      // With exceptions turned off, a parse failure comes back as a discarded value, so an empty
      // or cut-off file is counted instead of ending the reader thread with an exception.
      json parsed = json::parse(text, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads already run; by
    // reference, threads could share key names.
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeysEach; ++k) {
        if (!write_app_setting(home.path(), "k" + std::to_string(t) + "_" + std::to_string(k),
                               k % 2 == 0)
                 .has_value())
          ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // The flag is cleared after all writers have finished, so the reader overlaps them throughout,
  // and it is joined before torn is checked.
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  json doc = read_user_config(home.path());
  EXPECT_EQ(doc["other"], "kept");
  ASSERT_EQ(doc["appSettings"].size(), size_t(kThreads * kKeysEach));
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeysEach; ++k)
      EXPECT_EQ(doc["appSettings"]["k" + std::to_string(t) + "_" + std::to_string(k)], k % 2 == 0);
}

// Separate app processes: each sets one toggle at the same moment; none may be lost.
TEST(UserConfig, ParallelProcessesLoseNoToggle) {
  test::TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"PATH", "/usr/bin:/bin"}};
  const char* keys[] = {"autostart", "trayVisible", "autoOpenConsole"};
  for (int round = 0; round < 6; ++round) {
    // The value alternates from round to round, starting with false, so each round changes all
    // three toggles. A lost update would show as the value of the round before, or as a missing
    // key in the first round.
    bool value = round % 2 == 1;
    std::vector<std::thread> procs;
    // Sized before the threads start, so each one fills its own element and the vector never
    // reallocates under them.
    std::vector<test::ChildRun> runs(3);
    for (int i = 0; i < 3; ++i) {
      procs.emplace_back([&, i] {
        json args = {{keys[i], value}};
        // The three writers share no memory, so a mutex inside the process could not protect the
        // update; the exclusion has to work between processes.
        runs[i] = test::run_child({test::invoke_path(), "app_settings_set", args.dump()}, env);
      });
    }
    for (auto& p : procs) p.join();
    for (auto& r : runs) ASSERT_EQ(r.exit_code, 0) << r.err;
    json doc = json::parse(test::read_file(home.path() / ".tavelune/config.json"));
    for (const char* k : keys) EXPECT_EQ(doc["appSettings"][k], value) << "round " << round << " " << k;
  }
}

}  // namespace
}  // namespace tvl::settings
