#include "shell/replaced_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tvl::shell {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(ReplacedInstance, OnlyAnEarlierFileAtOurPathCounts) {
  const fs::path own = "/usr/bin/tavelune";
  struct Case {
    const char* exe;
    bool replaced;
  };
  const Case cases[] = {
      {"/usr/bin/tavelune (deleted)", true},
      {"/usr/bin/tavelune", false},                  // the same file: a plain second launch
      {"/opt/tavelune/bin/tavelune (deleted)", false},  // another copy of the app
      {"/usr/bin/tavelune-old (deleted)", false},
      {"/usr/bin/tavelune (deleted) (deleted)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(runs_replaced_copy(c.exe, own), c.replaced);
  }
  EXPECT_FALSE(runs_replaced_copy(" (deleted)", ""));
}

// A program copied to `path` and started with `args`; reaped by the test.
pid_t start(const fs::path& path, std::vector<std::string> args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// As dpkg upgrades a file: the new one written beside it and renamed over it.
void replace(const fs::path& program, const fs::path& with) {
  fs::path fresh = program.parent_path() / ".new";
  fs::copy_file(with, fresh);
  fs::rename(fresh, program);
}

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(ReplacedInstance, EndsARunningProgramOnlyOnceItsFileWasReplaced) {
  test::TempDir t;
  fs::path program = t.path() / "bin/tavelune";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  pid_t pid = start(program, {"60"});
  ASSERT_GT(pid, 0);
  // The exec has happened once the process runs the copy.
  for (int i = 0; i < 100 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") != program; ++i)
    ::usleep(10000);

  auto r = end_if_replaced(pid, program, milliseconds(2000));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(alive(pid));
  // Another program's path: left alone even once the file is gone.
  replace(program, "/bin/sleep");
  r = end_if_replaced(pid, t.path() / "other/tavelune", milliseconds(2000));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(alive(pid));

  r = end_if_replaced(pid, program, milliseconds(2000));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);  // already ended, not waited for here
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ReplacedInstance, OneThatIgnoresTheRequestIsKilled) {
  test::TempDir t;
  fs::path program = t.path() / "tavelune";
  fs::copy_file("/bin/sh", program);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(program.c_str(), program.c_str(), "-c", "trap '' TERM; echo ready; read x", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(::read(out[0], ready, 6), 6);  // the trap is set
  ::close(out[0]);
  replace(program, "/bin/sh");
  auto r = end_if_replaced(pid, program, milliseconds(300));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::close(in[1]);
}

TEST(ReplacedInstance, NoSuchProcessIsLeftAlone) {
  pid_t pid = start("/bin/true", {});
  ::waitpid(pid, nullptr, 0);
  auto r = end_if_replaced(pid, "/bin/true", milliseconds(100));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  r = end_if_replaced(::getpid(), "/bin/true", milliseconds(100));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace tvl::shell
