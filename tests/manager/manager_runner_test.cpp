/*
 * Runs the manager runner against real child processes and checks the single value or error text
 * that comes out. A temp folder holds a fake node and a shell script in the manager's place, so a
 * test chooses stdout, stderr and exit status by writing the script and then calling run. The
 * tests cover reading the answer line, wording faults, setting up the child's environment, finding
 * the script and failing to start. The last test checks the stderr shortening by itself, without a
 * process.
 */
#include "manager/manager_runner.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "manager/fake_programs.h"

namespace tvl::manager {
namespace {
namespace fs = std::filesystem;
using test::fake_node;
using test::TempDir;
using test::write_program;

// Ends right after the opening bracket, so a case appends the status itself: "Some(5)）" for exit
// code 5, "None）" when a signal ended the child and there is no code.
const std::string kOutputFault = "cloudcli-manager 输出异常（退出码 ";

// <t>/bin/node is a fake Node.js 22 that runs manager scripts with /bin/sh; the manager script
// goes to <t>/res/app-tools/cloudcli-manager.js.
struct Rig {
  // Must stay the first member: dev_dir's initializer and the constructor both use its path, and
  // members are initialized in declaration order.
  TempDir t;
  std::string path_value = "/usr/bin:/bin";
  fs::path dev_dir = t.path() / "dev" / "desktop";

  Rig() { fake_node(t.path() / "bin" / "node", "22.11.0", t.path() / "probes.log"); }
  // Mode 0644 is enough, since the script is handed to the fake node as an argument and read by
  // /bin/sh, not executed directly. Calling this again replaces the earlier script.
  void manager(const std::string& body) const {
    write_program(t.path() / "res/app-tools/cloudcli-manager.js", body, 0644);
  }
  // Built afresh on each call, so a test may change path_value or dev_dir between runs. The empty
  // list means no fixed install locations, which keeps a Node.js installed on the test machine out
  // of the search there.
  RunnerInputs inputs() const {
    return {{t.path() / "res",
             Environment({"HOME=" + t.path().string(), "PATH=" + (t.path() / "bin").string() + ":" +
                                                           path_value}),
             {}},
            dev_dir};
  }
  CommandResult run(const std::vector<std::string>& args = {"status"}) const {
    return run_manager(inputs(), args);
  }
};

// Folds both results into one string, so a table row can expect either and a mismatch prints the
// whole value or message.
std::string outcome(const CommandResult& r) {
  return r.ok() ? "value " + r.value().dump() : "error " + r.error();
}

TEST(RunManager, AnswersAndFailures) {
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
  };
  const std::string x300(300, 'x');
  // The last non-blank stdout line decides. With "{"ok":true}" followed by "done", that line is
  // "done", which is not JSON, so the result is an output fault quoting both streams. When the
  // line does parse, a non-zero exit or "ok": false makes it an error, built from "error" and
  // "hint" if those are strings; "ok": "no" is not false and passes as a value.
  const std::vector<Case> cases = {
      {"progress, the JSON line, then blank lines",
       "echo 'starting…'\necho '{\"ok\":true,\"running\":true}'\necho\nprintf '  \\r\\n\\t\\n'\n",
       "value {\"ok\":true,\"running\":true}"},
      {"a line after the JSON line",
       "echo '{\"ok\":true}'\necho done\necho oops >&2\n",
       "error " + kOutputFault + "Some(0)）。stdout：{\"ok\":true}\ndone；stderr：oops"},
      {"ok false with error and hint", "echo '{\"ok\":false,\"error\":\"X\",\"hint\":\"Y\"}'\n",
       "error X（Y）"},
      {"ok false with an empty hint", "echo '{\"ok\":false,\"error\":\"X\",\"hint\":\"\"}'\n",
       "error X"},
      {"ok false without error, hint not a string",
       "echo '{\"ok\":false,\"error\":7,\"hint\":[1]}'\n", "error 未知错误"},
      {"exit 1 with ok true", "echo '{\"ok\":true}'\nexit 1\n", "error 未知错误"},
      {"exit 1 with an error", "echo '{\"error\":\"坏了\",\"hint\":\"重试\"}'\nexit 1\n",
       "error 坏了（重试）"},
      {"an object without ok, and a non-boolean ok", "echo '{\"ok\":\"no\",\"a\":[1,{\"b\":null}]}'\n",
       "value {\"a\":[1,{\"b\":null}],\"ok\":\"no\"}"},
      {"a bare value with exit 0", "echo ' 42 '\n", "value 42"},
      {"a bare value with exit 3", "echo '\"x\"'\nexit 3\n", "error 未知错误"},
      {"CRLF line ends", "printf '{\"ok\":true}\\r\\n\\r\\n'\n", "value {\"ok\":true}"},
      {"empty output", "echo '  problem  ' >&2\n",
       "error " + kOutputFault + "Some(0)）。stdout：；stderr：problem"},
      {"killed by a signal", "kill -9 $$\n", "error " + kOutputFault + "None）。stdout：；stderr："},
      {"exit code in the fault text", "echo nope\nexit 5\n",
       "error " + kOutputFault + "Some(5)）。stdout：nope；stderr："},
      {"two JSON values on the line", "echo '{} {}'\n",
       "error " + kOutputFault + "Some(0)）。stdout：{} {}；stderr："},
      {"stderr of exactly 300 bytes after trimming",
       "printf '  " + x300 + "\\n' >&2\n",
       "error " + kOutputFault + "Some(0)）。stdout：；stderr：" + x300},
  };
  // One rig serves the whole table; the fake node stays and just the manager script is rewritten
  // for each case.
  Rig s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.manager(c.script);
    EXPECT_EQ(outcome(s.run()), c.expected);
  }
}

TEST(RunManager, TooDeepAnswerIsAnOutputFault) {
  Rig s;
  // Prints 200 nested arrays, which is well-formed JSON, so the fault comes from the depth of the
  // nesting and not from the syntax.
  s.manager("i=0; s=''; e=''; while [ $i -lt 200 ]; do s=\"$s[\"; e=\"$e]\"; i=$((i+1)); done\n"
            "echo \"$s$e\"\n");
  auto r = s.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(kOutputFault, 0), 0u) << r.error();
}

TEST(RunManager, LongStderrIsCutToItsLast300Bytes) {
  Rig s;
  std::string tail_part = std::string(290, 'b') + "0123456789";
  // Writes 700 bytes of "a", then 290 + 10 = 300 bytes and a newline. The newline is trimmed
  // before the cut, so exactly tail_part is kept behind the ellipsis.
  s.manager("head -c 700 /dev/zero | tr '\\0' a >&2\nprintf '" + tail_part + "\\n' >&2\n");
  auto r = s.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kOutputFault + "Some(0)）。stdout：；stderr：…" + tail_part);
}

TEST(RunManager, CutInsideAMultiByteCharacterMovesToABoundary) {
  Rig s;
  // 1000 three-byte characters then "x": the 300-byte cut falls inside a character.
  s.manager("i=0; while [ $i -lt 1000 ]; do printf '中'; i=$((i+1)); done >&2\nprintf 'x' >&2\n");
  auto r = s.run();
  ASSERT_FALSE(r.ok());
  const std::string prefix = kOutputFault + "Some(0)）。stdout：；stderr：…";
  ASSERT_EQ(r.error().rfind(prefix, 0), 0u);
  std::string kept = r.error().substr(prefix.size());
  EXPECT_TRUE(utf8::is_valid(kept));
  // The replacement character would show that the cut split a character and was patched
  // afterwards, which the validity check above cannot detect.
  EXPECT_EQ(kept.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(kept.back(), 'x');
  // The output is 3001 bytes, so keeping 300 would start at offset 2701, one byte into a
  // character. Moving forward keeps 99 characters and the "x", 298 bytes; moving back would keep
  // 301. The bounds admit both.
  EXPECT_GE(kept.size(), 297u);
  EXPECT_LE(kept.size(), 303u);
}

TEST(RunManager, InvalidUtf8IsReplacedInTheAnswer) {
  Rig s;
  s.manager("printf '{\"ok\":true,\"t\":\"a\\377b\"}\\n'\n");
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(r.value()["t"], "a\xEF\xBF\xBD" "b");
}

TEST(RunManager, MegabyteOfStderrBeforeStdoutDoesNotStall) {
  Rig s;
  // A megabyte is more than a pipe holds by default. The child blocks on stderr until somebody
  // reads it, so a runner that first waited for stdout to end would never see the answer line.
  s.manager("head -c 1048576 /dev/zero | tr '\\0' e >&2\necho '{\"ok\":true,\"n\":1}'\n");
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
  EXPECT_EQ(r.value()["n"], 1);
}

TEST(RunManager, ChildSeesNodeFolderFirstOnPathTheScriptPathAndTheArguments) {
  Rig s;
  // The script reports its own surroundings as JSON. "$(cat)" reads stdin to its end, so the run
  // finishes only if the child's stdin is closed or empty.
  s.manager("printf '{\"path\":\"%s\",\"script\":\"%s\",\"args\":\"%s\",\"stdin\":\"%s\"}\\n' "
            "\"$PATH\" \"$0\" \"$*\" \"$(cat)\"\n");
  auto r = s.run({"telemetry", "off"});
  ASSERT_TRUE(r.ok()) << r.error();
  // The folder appears twice because the rig's PATH already begins with it and the runner puts the
  // chosen node's folder in front without removing duplicates.
  EXPECT_EQ(r.value()["path"], (s.t.path() / "bin").string() + ":" + (s.t.path() / "bin").string() +
                                   ":/usr/bin:/bin");
  EXPECT_EQ(r.value()["script"], (s.t.path() / "res/app-tools/cloudcli-manager.js").string());
  EXPECT_EQ(r.value()["args"], "telemetry off");
  EXPECT_EQ(r.value()["stdin"], "");
}

TEST(RunManager, DevelopmentFallbackKeepsItsDotDotSegments) {
  Rig s;
  // The folder has to exist even though it stays empty: the system walks through dev/desktop
  // before applying the two ".." steps that lead back to the temp folder.
  fs::create_directories(s.dev_dir);
  write_program(s.t.path() / "app-tools/cloudcli-manager.js",
                "printf '{\"script\":\"%s\"}\\n' \"$0\"\n", 0644);
  auto r = s.run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["script"], s.dev_dir.string() + "/../../app-tools/cloudcli-manager.js");

  // A release build has no fallback: not even a script relative to the current folder runs.
  s.dev_dir.clear();
  // Two levels deep on purpose: from x/y, "../../app-tools" is cwd/app-tools, where the decoy
  // script is placed. An empty dev_dir joined carelessly would find and run it.
  fs::create_directories(s.t.path() / "cwd/x/y");
  const fs::path was = fs::current_path();
  fs::current_path(s.t.path() / "cwd/x/y");
  write_program(s.t.path() / "cwd/app-tools/cloudcli-manager.js", "echo '{}'\n", 0644);
  auto release = s.run();
  // The current folder belongs to the whole process, so it is restored before the assertions,
  // which may leave the test early.
  fs::current_path(was);
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error(), "找不到 cloudcli-manager.js（App 包资源与开发目录都不存在）");
}

TEST(RunManager, StepFailures) {
  {
    SCOPED_TRACE("no Node.js and no script: the Node.js message comes first");
    TempDir t;
    // PATH names a folder without a node, and neither HOME nor fixed locations are given, so the
    // search has no candidate.
    RunnerInputs in{{t.path() / "res", Environment({"PATH=" + t.path().string()}), {}},
                    t.path() / "dev"};
    auto r = run_manager(in, {"status"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("找不到 Node.js：", 0), 0u) << r.error();
  }
  {
    SCOPED_TRACE("no script anywhere");
    Rig s;
    EXPECT_EQ(outcome(s.run()),
              "error 找不到 cloudcli-manager.js（App 包资源与开发目录都不存在）");
  }
  {
    SCOPED_TRACE("a Node.js folder with a colon");
    Rig s;
    s.manager("echo '{}'\n");
    auto in = s.inputs();
    // TAVELUNE_NODE is taken as one path, so the colon does no harm while searching. It fails
    // later, when the folder must become a PATH entry for the child, where a colon separates
    // entries.
    fs::path odd = fake_node(s.t.path() / "a:b" / "node", "22.0.0", s.t.path() / "probes.log");
    in.discovery.env = in.discovery.env.with("TAVELUNE_NODE", odd.string());
    EXPECT_EQ(outcome(run_manager(in, {"status"})), "error path segment contains separator `:`");
  }
  {
    SCOPED_TRACE("a shipped runtime that cannot be started");
    Rig s;
    s.manager("echo '{}'\n");
    // A shipped runtime is chosen without a version probe, so the missing execute permission first
    // shows when the manager is started.
    fs::path broken = write_program(s.t.path() / "res/runtime/bin/node", "#!/bin/sh\n", 0644);
    EXPECT_EQ(outcome(s.run()),
              "error 无法启动 cloudcli-manager（" + broken.string() + "）：Permission denied");
  }
}

TEST(Tail, TrimsAndCuts) {
  EXPECT_EQ(tail(""), "");
  EXPECT_EQ(tail(" \n\t abc \r\n"), "abc");
  std::string exact(300, 'x');
  EXPECT_EQ(tail("  " + exact + "\n"), exact);
  std::string longer = "y" + exact;
  // The limit counts the kept bytes without the ellipsis: of 301 bytes the "y" goes, and the full
  // 300 remain behind the mark.
  EXPECT_EQ(tail(longer), "…" + exact);
  std::string wide;
  for (int i = 0; i < 101; ++i) wide += "é";  // 202 bytes
  // 100 + 202 = 302 bytes, so two "z" are dropped. The limit is in bytes, not characters, and here
  // it falls on a boundary.
  EXPECT_EQ(tail(std::string(100, 'z') + wide), "…" + std::string(98, 'z') + wide);
  std::string han;
  for (int i = 0; i < 101; ++i) han += "中";  // 303 bytes
  // 304 bytes: keeping the last 300 would start inside the second "中".
  std::string kept;
  // The cut at byte 4 moves forward to byte 6, the start of the third character, leaving 99 × 3 +
  // 1 = 298 bytes. The result may be shorter than 300 but not longer.
  for (int i = 0; i < 99; ++i) kept += "中";
  EXPECT_EQ(tail(han + "a"), "…" + kept + "a");
}

}  // namespace
}  // namespace tvl::manager
