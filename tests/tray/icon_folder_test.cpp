#include "tray/icon_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tvl {
namespace {
namespace fs = std::filesystem;

TEST(IconFolder, CandidatesInOrderRelativeSettingsSkipped) {
  auto c = icon_folder_candidates({"/rt", "/cache", "/home/u", 4242});
  EXPECT_EQ(c, (std::vector<std::string>{"/rt/tavelune", "/cache/tavelune/tray",
                                         "/tmp/tavelune-4242"}));
  c = icon_folder_candidates({"rel", std::nullopt, "/home/u", 4242});
  EXPECT_EQ(c, (std::vector<std::string>{"/home/u/.cache/tavelune/tray", "/tmp/tavelune-4242"}));
  c = icon_folder_candidates({std::nullopt, std::nullopt, std::nullopt, 4242});
  EXPECT_EQ(c, (std::vector<std::string>{"/tmp/tavelune-4242"}));
}

// Another user made the first choice before us (as /tmp/tavelune-<uid> can be): the next one is
// used, made private; when nothing is usable the answer is empty with every reason.
TEST(IconFolder, ForeignOrBrokenFoldersAreSkipped) {
  test::TempDir t;
  fs::path taken = t.path() / "taken";
  fs::path file = t.write("file", "x");
  fs::path mine = t.path() / "cache/tavelune/tray";
  fs::create_directories(taken);
  bool foreign = ::geteuid() == 0 && ::chown(taken.c_str(), 65534, 65534) == 0;

  std::string error;
  std::vector<std::string> list = {file.string(), mine.string()};
  if (foreign) list.insert(list.begin(), taken.string());
  EXPECT_EQ(first_private_folder(list, &error), mine.string());
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);  // loosened by hand: tightened again
  EXPECT_EQ(first_private_folder({mine.string()}, &error), mine.string());
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(first_private_folder({file.string()}, &error), "");
  EXPECT_EQ(error, file.string() + ": not a folder of the current user");
  if (foreign) {
    EXPECT_EQ(first_private_folder({taken.string()}, &error), "");
    EXPECT_EQ(error, taken.string() + ": not a folder of the current user");
  }
}

}  // namespace
}  // namespace tvl
