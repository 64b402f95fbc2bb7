/*
 * Checks how progress reports travel from the manager's output to a callback, from the smallest
 * piece up. First one line of text is turned into a JSON object or nothing, then lines are put
 * together from pieces cut at arbitrary points, and last a real child process is run with a
 * callback attached. The child is a shell script started through the fake node, so timing and
 * output are fully set by the test.
 */
#include "manager/install_progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "manager/fake_programs.h"
#include "manager/manager_runner.h"

namespace tvl::manager {
namespace {
namespace fs = std::filesystem;
using test::fake_node;
using test::TempDir;
using test::write_program;

TEST(ProgressOfLine, KeepsTheFieldsThePageReadsAndNothingElse) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;  // the dump, or "none"
  };
  // The expected dumps list keys alphabetically, whatever order the input had, because the JSON
  // object keeps its keys sorted.
  const std::vector<Case> cases = {
      {"every field",
       R"({"progress":{"step":"download","text":"正在下载…","elapsedMs":1200,"percent":37}})",
       R"({"elapsedMs":1200,"percent":37,"step":"download","text":"正在下载…"})"},
      {"a step alone, CRLF", "{\"progress\":{\"step\":\"check\"}}\r", R"({"step":"check"})"},
      {"fields of the wrong type and unknown ones are dropped",
       R"({"progress":{"step":"native","text":7,"percent":"50","html":"<b>x</b>"}})",
       R"({"step":"native"})"},
      {"no step", R"({"progress":{"text":"x"}})", "none"},
      {"progress not an object", R"({"progress":"download"})", "none"},
      {"the answer line", R"({"ok":true,"running":true})", "none"},
      {"a human line", "正在安装 CloudCLI 控制台（首次启动需要几分钟）…", "none"},
      {"cut short", R"({"progress":{"step":"download")", "none"},
      {"something after the object", R"({"progress":{"step":"x"}} trailing)", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = progress_of_line(c.line);
    EXPECT_EQ(p ? p->dump() : "none", c.expected);
  }
}

TEST(ProgressLines, LinesSplitAcrossPiecesAndOverlongLinesSkipped) {
  std::vector<std::string> got;
  // The callback takes "step" without a check; that holds because a line lacking a string step
  // gives no progress object at all.
  ProgressLines lines([&](const json& p) { got.push_back(p["step"].get<std::string>()); });
  lines.feed("{\"progress\":{\"st");
  lines.feed("ep\":\"download\"}}\nhuman line\n{\"progress\":{\"step\":\"native\"}}");
  EXPECT_EQ(got, std::vector<std::string>{"download"});  // the second has no end yet
  // The leading newline completes the pending "native" line. The 10000-character line after it is
  // dropped, yet its newline still ends it, so "check" on the following line gets through.
  lines.feed("\n" + std::string("{\"progress\":{\"step\":\"long\",\"text\":\"") +
             std::string(10000, 'x') + "\"}}\n{\"progress\":{\"step\":\"check\"}}\n");
  EXPECT_EQ(got, (std::vector<std::string>{"download", "native", "check"}));
}

// The progress reaches the sink while the manager still runs: the script waits for a file that
// only the sink makes, and the answer is the same as without a sink.
TEST(RunManagerProgress, ArrivesWhileTheManagerRunsAndLeavesTheAnswerAlone) {
  TempDir t;
  fake_node(t.path() / "bin" / "node", "22.11.0", t.path() / "probes.log");
  const fs::path seen = t.path() / "seen";
  // The wait is bounded at 40 rounds of 0.05 s, about two seconds, so a sink that is called too
  // late yields "no" instead of hanging the test.
  write_program(t.path() / "res/app-tools/cloudcli-manager.js",
                "echo '正在安装…'\n"
                "echo '{\"progress\":{\"step\":\"download\",\"percent\":40}}'\n"
                "i=0; while [ ! -e '" + seen.string() + "' ] && [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done\n"
                "[ -e '" + seen.string() + "' ] && w=yes || w=no\n"
                "echo '{\"progress\":{\"step\":\"done\"}}'\n"
                "echo \"{\\\"ok\\\":true,\\\"sinkSawItFirst\\\":\\\"$w\\\"}\"\n",
                0644);
  RunnerInputs in{{t.path() / "res",
                   Environment({"HOME=" + t.path().string(),
                                "PATH=" + (t.path() / "bin").string() + ":/usr/bin:/bin"}),
                   {}},
                  {}};
  std::vector<json> got;
  auto r = run_manager(in, {"start"}, [&](const json& p) {
    got.push_back(p);
    // The temporary stream closes at the end of the statement, so the file exists before the
    // callback returns and the waiting script can go on.
    std::ofstream(seen.string()).put('1');
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["sinkSawItFirst"], "yes");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dump(), R"({"percent":40,"step":"download"})");
  EXPECT_EQ(got[1]["step"], "done");

  // Without this the file left by the first run would make the second script answer "yes" at once.
  // With no sink to recreate it, the script waits out its 40 rounds and answers "no".
  fs::remove(seen);
  auto without = run_manager(in, {"start"});
  ASSERT_TRUE(without.ok()) << without.error();
  EXPECT_EQ(without.value()["sinkSawItFirst"], "no");
  // Both answers hold two members, "ok" and "sinkSawItFirst"; a progress field leaking into the
  // first would change its size.
  EXPECT_EQ(without.value().size(), r.value().size());
}

}  // namespace
}  // namespace tvl::manager
