#include "common/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>

namespace tvl {
namespace {

ChildRun run(const std::vector<std::string>& argv) {
  auto r = run_child(argv, Environment({"PATH=/usr/bin:/bin"}));
  if (!r) {
    ADD_FAILURE() << "not started: " << r.error();
    return {};
  }
  return *std::move(r);
}

uint64_t status_mask(const std::string& status, const std::string& field) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << field << " missing";
  return ~0ull;
}

// The parent deliberately holds descriptors without close-on-exec and ignores SIGPIPE and
// SIGHUP, with SIGUSR2 blocked; the child must see none of it.
TEST(RunChild, ChildGetsOnlyStdioAndDefaultSignals) {
  int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaky, 0);
  int leaky_pipe[2];
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  struct sigaction ignore {}, old_pipe {}, old_hup {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // [ -e ] is a builtin stat, so the listing opens no descriptor of its own.
  ChildRun fds = run({"/bin/sh", "-c",
                      "for i in $(seq 0 1023); do [ -e /proc/self/fd/$i ] && printf '%s ' $i; done; true"});
  ChildRun sig = run({"/bin/grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::close(leaky);
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);

  EXPECT_EQ(fds.out, "0 1 2 ");
  EXPECT_EQ(fds.exit_code, 0);
  // The C library keeps the signals between 32 and SIGRTMIN for itself and refuses to change
  // them; whatever this process inherited there, the child inherits too.
  uint64_t reserved = 0;
  for (int s = 32; s < SIGRTMIN; ++s) reserved |= 1ull << (s - 1);
  EXPECT_EQ(status_mask(sig.out, "SigIgn") & ~reserved, 0u) << sig.out;  // SIGPIPE, SIGHUP too
  EXPECT_EQ(status_mask(sig.out, "SigBlk"), 0u) << sig.out;
}

TEST(RunChild, StdinIsEmptyAndBinaryOutputIsKept) {
  ChildRun r = run({"/bin/sh", "-c", "cat; printf 'a\\000b'; printf 'e\\000' >&2; exit 3"});
  EXPECT_EQ(r.out, std::string("a\0b", 3));
  EXPECT_EQ(r.err, std::string("e\0", 2));
  EXPECT_EQ(r.exit_code, 3);
}

TEST(RunChild, LargeOutputOnBothStreams) {
  ChildRun r = run({"/bin/sh", "-c",
                    "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo end >&2"});
  EXPECT_EQ(r.err.size(), 3000004u);
  EXPECT_EQ(r.out.size(), 2000000u);
}

TEST(RunChild, ExplicitEnvironmentOnly) {
  auto r = run_child({"/usr/bin/env"}, Environment({"A=1", "B=two words"}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "A=1\nB=two words\n");
}

TEST(RunChild, StartFailureIsTheSystemsText) {
  auto r = run_child({"/nonexistent/node"}, Environment());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(RunChild, ConcurrentRunsLeaveNoChildren) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &outs] {
      auto r = run_child({"/bin/sh", "-c", "echo " + std::to_string(i)}, Environment());
      if (r) outs[i] = r->out;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outs[i], std::to_string(i) + "\n");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap, no zombie
  EXPECT_EQ(errno, ECHILD);
}

TEST(Environment, GetAndWith) {
  Environment e({"PATH=/a", "PATHX=/b", "EMPTY=", "PATH=/c"});
  EXPECT_EQ(e.get("PATH"), "/a");
  EXPECT_EQ(e.get("EMPTY"), "");
  EXPECT_EQ(e.get("PAT"), std::nullopt);
  auto f = e.with("PATH", "/z");
  EXPECT_EQ(f.entries(), (std::vector<std::string>{"PATHX=/b", "EMPTY=", "PATH=/z"}));
}

// A setting the app makes for itself reaches no child; one the user made stands and is inherited.
TEST(Environment, SettingsForThisProcessOnlyReachNoChild) {
  ::setenv("TVL_TEST_USERS_OWN", "theirs", 1);
  set_for_this_process_only("TVL_TEST_USERS_OWN", "ours");
  set_for_this_process_only("TVL_TEST_ONLY_HERE", "1");
  EXPECT_STREQ(::getenv("TVL_TEST_ONLY_HERE"), "1");
  EXPECT_STREQ(::getenv("TVL_TEST_USERS_OWN"), "theirs");

  auto r = run_child({"/usr/bin/env"}, Environment::current());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.find("TVL_TEST_ONLY_HERE"), std::string::npos);
  EXPECT_NE(r->out.find("TVL_TEST_USERS_OWN=theirs\n"), std::string::npos);
}

}  // namespace
}  // namespace tvl
