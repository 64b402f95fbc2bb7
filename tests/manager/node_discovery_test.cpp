/*
 * Checks which Node.js program gets chosen, in what order places are searched and which programs
 * are actually run on the way. A test arranges fake nodes in a temp folder, calls the search, then
 * compares both the outcome and the probe log that the fakes append to. The order seen here is
 * shipped runtime, TAVELUNE_NODE, PATH, fixed locations, then nvm folders. Later tests take the
 * parts separately: the candidate list, the nvm listing, reading a major version and comparing
 * paths.
 */
#include "manager/node_discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "manager/fake_programs.h"

namespace tvl::manager {
namespace {
namespace fs = std::filesystem;
using test::fake_node;
using test::read_text;
using test::TempDir;
using test::write_program;

// Comes from the same build setting instead of being spelled out, so the expected messages follow
// when the address is changed.
const std::string kUrl = TAVELUNE_NODE_DOWNLOAD_URL;

// A machine in a temp folder: <t>/res is the resource folder, <t>/home is HOME, fixed install
// locations live under <t>/fixed, and every version probe is logged to <t>/probes.log.
struct Machine {
  // Declared before env, whose initializer already needs the folder's path.
  TempDir t;
  std::vector<std::string> env{"HOME=" + (t.path() / "home").string()};
  std::vector<fs::path> fixed;

  fs::path at(const std::string& rel) const { return t.path() / rel; }
  // The version is printed as given, so it may be malformed. The log is shared by the fakes of one
  // machine, which is what makes the order between them visible.
  fs::path node(const std::string& rel, const std::string& version, int code = 0) const {
    return fake_node(at(rel), version, at("probes.log"), code);
  }
  void set(const std::string& name, const std::string& value) { env.push_back(name + "=" + value); }
  // Passing false gives no resource folder at all, which differs from a resource folder that
  // exists without a runtime in it.
  DiscoveryInputs inputs(bool with_resources = true) const {
    return {with_resources ? std::optional<fs::path>(at("res")) : std::nullopt, Environment(env),
            fixed};
  }
  // One line per probe, in the order run. If nothing was probed the log does not exist, which
  // reads as empty text and gives an empty list.
  std::vector<std::string> probes() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(at("probes.log")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

std::string found(const Result<fs::path>& r) {
  if (r) return r->string();
  return "error: " + r.error();
}

// The setup is a function because its paths depend on the temp folder, which does not exist until
// the case runs.
struct Case {
  const char* name;
  std::function<void(Machine&)> arrange;
  // Expected find_node outcome, with <t> standing for the temp folder.
  std::string expected;
  std::vector<std::string> expected_probes;  // in order; <t> as above
};

std::string with_root(std::string s, const fs::path& root) {
  // Searches from the start after each replacement, so it ends only because the inserted path does
  // not itself contain "<t>".
  for (size_t i; (i = s.find("<t>")) != std::string::npos;) s.replace(i, 3, root.string());
  return s;
}

TEST(FindNode, Cases) {
  // The probe lists matter as much as the outcomes. When no candidate is good enough, the first
  // one is probed again to word the message: with a and b both at 20, the log reads a, b, a. That
  // message speaks of the first candidate alone, so a later one reporting 18 is not mentioned when
  // the first cannot run.
  const std::vector<Case> cases = {
      {"shipped runtime wins without a version test, even over TAVELUNE_NODE",
       [](Machine& m) {
         // Version 18 would fail the check the other candidates must pass; choosing it with an
         // empty probe log shows the shipped runtime is not tested.
         m.node("res/runtime/bin/node", "18.0.0");
         m.set("TAVELUNE_NODE", m.node("own/node", "22.1.0").string());
       },
       "<t>/res/runtime/bin/node", {}},
      {"TAVELUNE_NODE naming a folder is skipped",
       [](Machine& m) {
         fs::create_directories(m.at("folder"));
         m.set("TAVELUNE_NODE", m.at("folder").string());
         m.node("bin/node", "22.0.0");
         m.set("PATH", m.at("bin").string());
       },
       "<t>/bin/node", {"<t>/bin/node"}},
      {"TAVELUNE_NODE naming a missing file is skipped",
       [](Machine& m) {
         m.set("TAVELUNE_NODE", m.at("missing/node").string());
         // Runs and exits 0, but the text before the first dot is not a number, so the search
         // moves on to the next PATH folder.
         m.node("bin/node", "v22 is not a number", 0);
         m.node("bin2/node", "23.0.0");
         m.set("PATH", m.at("bin").string() + ":" + m.at("bin2").string());
       },
       "<t>/bin2/node", {"<t>/bin/node", "<t>/bin2/node"}},
      {"TAVELUNE_NODE 20 is only run first; PATH's 22 is chosen",
       [](Machine& m) {
         m.set("TAVELUNE_NODE", m.node("own/node", "20.18.1").string());
         m.node("bin/node", "22.11.0");
         m.set("PATH", m.at("bin").string());
       },
       "<t>/bin/node", {"<t>/own/node", "<t>/bin/node"}},
      {"candidates after the chosen one are not run",
       [](Machine& m) {
         m.node("a/node", "22.0.0");
         m.node("b/node", "24.0.0");
         m.set("PATH", m.at("a").string() + ":" + m.at("b").string());
       },
       "<t>/a/node", {"<t>/a/node"}},
      {"every candidate reports 20: the first is named with v20",
       [](Machine& m) {
         m.node("a/node", "20.18.1");
         m.node("b/node", "20.0.0");
         m.set("PATH", m.at("a").string() + ":" + m.at("b").string());
       },
       "error: Node.js 版本不符合要求（<t>/a/node：v20）：需要安装 Node.js ≥ 22（" + kUrl + "）",
       {"<t>/a/node", "<t>/b/node", "<t>/a/node"}},
      {"first candidate cannot run, a later one reports 18: 无法执行",
       [](Machine& m) {
         // Without execute permission this cannot start. Its body also never writes the log, so
         // the expected probes list b alone.
         write_program(m.at("a/node"), "#!/bin/sh\necho 22.0.0\n", 0644);
         m.node("b/node", "18.20.4");
         m.set("PATH", m.at("a").string() + ":" + m.at("b").string());
       },
       "error: Node.js 版本不符合要求（<t>/a/node：无法执行）：需要安装 Node.js ≥ 22（" + kUrl + "）",
       {"<t>/b/node"}},
      {"a version probe that exits 1 does not count",
       [](Machine& m) {
         // Prints an acceptable 22 but exits 1; the exit status overrules the text, and the
         // message says it could not be run.
         m.node("a/node", "22.0.0", 1);
         m.set("PATH", m.at("a").string());
       },
       "error: Node.js 版本不符合要求（<t>/a/node：无法执行）：需要安装 Node.js ≥ 22（" + kUrl + "）",
       {"<t>/a/node", "<t>/a/node"}},
      {"no candidate at all",
       [](Machine& m) { m.set("PATH", m.at("empty").string()); },
       "error: 找不到 Node.js：需要安装 Node.js ≥ 22（" + kUrl + "）", {}},
      {"fixed paths follow PATH, nvm follows the fixed paths",
       [](Machine& m) {
         // The first fixed path is never created and so is not probed. The second exists but is
         // too old, which pushes the search on to nvm.
         m.fixed = {m.at("fixed/opt/node"), m.node("fixed/usr/node", "20.0.0")};
         m.node("home/.nvm/versions/node/v22.11.0/bin/node", "22.11.0");
       },
       "<t>/home/.nvm/versions/node/v22.11.0/bin/node",
       {"<t>/fixed/usr/node", "<t>/home/.nvm/versions/node/v22.11.0/bin/node"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    fs::create_directories(m.at("res"));
    c.arrange(m);
    // The search has to come before the log is read below, since it is what fills the log.
    EXPECT_EQ(found(find_node(m.inputs())), with_root(c.expected, m.t.path()));
    std::vector<std::string> expected_probes;
    for (const auto& p : c.expected_probes) expected_probes.push_back(with_root(p, m.t.path()));
    EXPECT_EQ(m.probes(), expected_probes);
  }
}

TEST(FindNode, UnresolvableResourceFolderSkipsTheShippedRuntime) {
  Machine m;
  // Would be chosen if the search looked here, so finding the PATH copy proves that this folder
  // was left out.
  m.node("res/runtime/bin/node", "22.0.0");
  m.node("bin/node", "22.0.0");
  m.set("PATH", m.at("bin").string());
  EXPECT_EQ(found(find_node(m.inputs(false))), m.at("bin/node").string());
}

TEST(NodeCandidates, DuplicatesByComponentsAreListedOnceSymlinksSeparately) {
  Machine m;
  // Version 20 is too old on purpose: the search rejects it and goes through the whole list
  // instead of stopping at the first entry.
  fs::path usr_local = m.node("usr/local/bin/node", "20.0.0");
  fs::create_directories(m.at("elsewhere"));
  fs::create_symlink(usr_local, m.at("elsewhere/node"));
  m.fixed = {usr_local};
  // Together with the fixed path there are four entries: three spellings of one location and a
  // symlink to it. The spellings collapse into one, while the symlink stays, because names are
  // compared and links are not followed.
  m.set("PATH", m.at("usr/local//bin").string() + ":" + m.at("usr/./local/bin/").string() + ":" +
                    m.at("elsewhere").string());
  auto list = node_candidates(m.inputs());
  ASSERT_EQ(list.size(), 2u);
  // Compared as text, since comparing paths ignores the doubled slash and could not tell which
  // spelling was kept.
  EXPECT_EQ(list[0].string(), m.at("usr/local//bin").string() + "/node");  // first form kept
  EXPECT_EQ(list[1], m.at("elsewhere/node"));

  // And find_node runs the duplicated file once while selecting (then once more for the message).
  auto r = find_node(m.inputs());
  ASSERT_FALSE(r.has_value());
  // Three probes: the file, the symlink, and the file again for the message. A missed duplicate
  // would add more.
  EXPECT_EQ(m.probes().size(), 3u);
}

// Empty and relative PATH entries would run whatever "node" sits in the folder the app was
// started from.
TEST(NodeCandidates, EmptyAndRelativePathEntriesAreSkipped) {
  Machine m;
  // Both nodes in the current folder report 22 and would win over the absolute entry's 20, so
  // using a relative entry would turn the expected error into a success.
  m.node("cwd/node", "22.0.0");
  m.node("cwd/rel/node", "22.0.0");
  fs::path abs = m.node("bin/node", "20.0.0");
  fs::path before = fs::current_path();
  fs::current_path(m.at("cwd"));
  // Holds an empty entry at each end, "rel" and "." in between, and one absolute folder, the sole
  // entry that may count.
  m.set("PATH", ":rel:.:" + m.at("bin").string() + ":");
  auto list = node_candidates(m.inputs());
  auto r = find_node(m.inputs());
  // Restored before the checks so that the process-wide current folder does not carry over into
  // other tests.
  fs::current_path(before);
  EXPECT_EQ(list, std::vector<fs::path>{abs});
  EXPECT_EQ(found(r), "error: Node.js 版本不符合要求（" + abs.string() +
                          "：v20）：需要安装 Node.js ≥ 22（" + kUrl + "）");
}

TEST(NvmNodes, NewestFirstStableAndStrictNames) {
  Machine m;
  fs::path root = m.at("home/.nvm/versions/node");
  for (const char* name : {"v20.18.1", "v22.11.0", "v18.20.4", "v22.11.0-rc.1", "v22.11", "22.11.0",
                           "v22.11.0.1", "v+22.0.0", "v22.x.0"}) {
    // The programs report 1.0.0 throughout, so the order below can come only from the folder
    // names.
    m.node("home/.nvm/versions/node/" + std::string(name) + "/bin/node", "1.0.0");
  }
  fs::create_directories(root / "v99.0.0");  // no bin/node: skipped
  fs::create_directories(root / "v98.0.0/bin/node");  // a folder, not a file: skipped

  // The two entries that read 22.11.0 keep the folder listing's order.
  std::vector<std::string> tied;
  // The order of a folder listing is not specified, so the test reads it here instead of assuming
  // which of the two equal versions comes first.
  for (const auto& e : fs::directory_iterator(root)) {
    auto n = e.path().filename().string();
    if (n == "v22.11.0" || n == "v22.11.0.1") tied.push_back(n);
  }
  ASSERT_EQ(tied.size(), 2u);

  std::vector<fs::path> expected = {root / tied[0] / "bin/node", root / tied[1] / "bin/node",
                                    root / "v+22.0.0/bin/node", root / "v20.18.1/bin/node",
                                    root / "v18.20.4/bin/node"};
  EXPECT_EQ(nvm_nodes(Environment(m.env)), expected);
}

TEST(NvmNodes, MissingFolderGivesNothing) {
  Machine m;
  // The machine's home folder was never created, so a missing directory must give an empty list
  // and not an exception.
  EXPECT_TRUE(nvm_nodes(Environment(m.env)).empty());
}

TEST(NodeMajor, ReadsTheTextBeforeTheFirstDot) {
  struct V {
    std::string printed;
    int code;
    std::optional<uint64_t> major;
  };
  // Blanks around the text and a leading "+" are accepted, a leading "v" is not.
  // 18446744073709551615 is the largest 64-bit value and is still read; one more overflows and
  // gives nothing instead of wrapping to 0. A good version with exit status 1 counts as no
  // version.
  const std::vector<V> table = {
      {"22.11.0", 0, 22},
      {"  \t22.1.0  ", 0, 22},
      {"+24.0.0", 0, 24},
      {"20", 0, 20},
      {"18446744073709551615.0", 0, UINT64_MAX},
      {"18446744073709551616.0", 0, std::nullopt},
      {"v22.11.0", 0, std::nullopt},
      {"+", 0, std::nullopt},
      {"", 0, std::nullopt},
      {".22", 0, std::nullopt},
      {"22.11.0", 1, std::nullopt},
  };
  TempDir t;
  for (const auto& v : table) {
    SCOPED_TRACE(v.printed + " / exit " + std::to_string(v.code));
    // Rewrites the same file in each round, so the probe sees this row's text and status.
    fs::path n = fake_node(t.path() / "node", v.printed, t.path() / "log", v.code);
    EXPECT_EQ(node_major(n, Environment()), v.major);
  }
  // Prints a good version and then dies by a signal, so there is no exit code 0 and the output
  // must be ignored.
  write_program(t.path() / "killed", "#!/bin/sh\necho 22.0.0\nkill -9 $$\n");
  EXPECT_EQ(node_major(t.path() / "killed", Environment()), std::nullopt);
  EXPECT_EQ(node_major(t.path() / "absent", Environment()), std::nullopt);
}

// Doubled slashes, inner "." parts and a trailing slash make no difference, but a leading "./"
// does. ".." is not resolved, because behind a symlink it may lead somewhere else than the text
// suggests.
TEST(SamePath, ComparesComponents) {
  EXPECT_TRUE(same_path("/usr/local/bin/node", "/usr//local/./bin/node"));
  EXPECT_TRUE(same_path("/usr/local/bin/", "/usr/local/bin"));
  EXPECT_TRUE(same_path("./a/node", "./a/./node"));
  EXPECT_FALSE(same_path("./node", "node"));
  EXPECT_FALSE(same_path("/usr/local/../local/bin/node", "/usr/local/bin/node"));
  EXPECT_FALSE(same_path("/a/node", "a/node"));
}

}  // namespace
}  // namespace tvl::manager
