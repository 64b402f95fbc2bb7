/*
 * Tests how a console address with a login ticket is recognised, stripped and exchanged before it
 * goes to the browser. The first two tests work on address text alone. The others use a temporary
 * home with a private console-tickets folder, where a ticket is a file named by the SHA-256 of its
 * text. Handing over takes that file away under its old name and leaves one named after a fresh
 * value, which replaces the ticket in the address. The last test has the console's own script
 * redeem a minted ticket.
 */
#include "shell/console_handover.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/console_ticket.h"

namespace tvl::shell {
namespace {
namespace fs = std::filesystem;

TEST(ConsoleHandover, OnlyTicketAddressesOnLoopbackAreHandedOver) {
  struct Case {
    const char* url;
    bool handed_over;
  };
  const Case cases[] = {
      {"http://localhost:3001/api/auth/auto?ticket=abc", true},
      {"http://127.0.0.1:3001/api/auth/auto?ticket=abc", true},
      {"http://[::1]:3001/api/auth/auto?ticket=abc", true},
      {"http://LocalHost:3001/api/auth/auto?x=1&ticket=abc#top", true},
      {"http://127.0.0.5/?ticket=abc", true},
      {"https://localhost/?ticket=abc", true},
      // The console reads query names percent-decoded.
      {"http://localhost:3001/api/auth/auto?%74icket=abc", true},
      {"http://localhost:3001/", false},
      {"http://localhost:3001/api/auth/auto?tickets=abc", false},
      {"http://localhost:3001/api/auth/auto#ticket=abc", false},
      {"http://localhost:3001/api/auth/auto#x?ticket=abc", false},
      {"http://10.144.0.1:3001/api/auth/auto?ticket=abc", false},
      {"http://localhost@evil.example/?ticket=abc", false},
      {"http://127.0.0.1.evil.example/?ticket=abc", false},
      {"http://localhost.evil.example/?ticket=abc", false},
      {"http://128.0.0.1/?ticket=abc", false},
      {"https://example.com/claim?ticket=abc", false},
      {"mailto:a@b.c?ticket=abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(carries_loopback_ticket(c.url), c.handed_over) << c.url;
}

TEST(ConsoleHandover, TheTicketIsReadAsTheConsoleReadsItAndLeavesTheAddress) {
  struct Case {
    const char* url;
    const char* ticket;  // nullptr: none
    const char* left;
  };
  // The name and the value are both percent-decoded, so %74icket=a%2Db gives a-b, and the
  // remaining parameters keep their order. The fragment is dropped even when there is no ticket,
  // as the last case shows.
  const Case cases[] = {
      {"http://localhost:3001/api/auth/auto?ticket=abc", "abc", "http://localhost:3001/api/auth/auto"},
      {"http://localhost:3001/api/auth/auto?x=1&%74icket=a%2Db&y=2#top", "a-b", "http://localhost:3001/api/auth/auto?x=1&y=2"},
      {"http://[::1]:3001/api/auth/auto?ticket=", "", "http://[::1]:3001/api/auth/auto"},
      {"http://localhost:3001/", nullptr, "http://localhost:3001/"},
      {"http://localhost:3001/#x?ticket=abc", nullptr, "http://localhost:3001/"},
  };
  for (const auto& c : cases) {
    auto t = ticket_of(c.url);
    // Presence is compared apart from the value because "ticket=" gives an empty ticket, which is
    // not the same as none.
    EXPECT_EQ(t.has_value(), c.ticket != nullptr) << c.url;
    if (t && c.ticket) {
      EXPECT_EQ(*t, c.ticket) << c.url;
    }
    EXPECT_EQ(without_ticket(c.url), c.left) << c.url;
  }
}

class TicketFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvl-handover-XXXXXX";
    // mkdtemp writes the generated name into the array itself, so tmpl has to be a writable copy
    // and not a pointer to the literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    dir_ = home_ / ".tavelune" / "console-tickets";
    fs::create_directories(dir_);
    // The modes are set explicitly because create_directories follows the process umask, and a
    // folder open to others would be refused.
    fs::permissions(home_ / ".tavelune", fs::perms(0700));
    fs::permissions(dir_, fs::perms(0700));
  }
  void TearDown() override { fs::remove_all(home_); }
  static std::string sha256(const std::string& text) {
    // GLib allocates the returned text, so it is copied into a string and then released with
    // g_free.
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size()));
    std::string out(hash);
    g_free(hash);
    return out;
  }
  // A ticket file as the manager mints it: named by the ticket's sha256.
  std::string mint(const std::string& ticket) {
    std::string name = sha256(ticket);
    std::ofstream(dir_ / name) << "{\"expires\":1}";
    return name;
  }
  fs::path home_;
  fs::path dir_;
};

const std::string kTicket = "Ab3_-Ab3_-Ab3_-Ab3_-x";

TEST_F(TicketFolder, TheTicketIsHandedOverOnceAndTheBrowserGetsTheAddressWithoutIt) {
  const std::string name = mint(kTicket);
  const std::string url = "http://localhost:3001/api/auth/auto?ticket=" + kTicket;
  auto first = hand_over_ticket(home_, url + "#top");
  ASSERT_TRUE(first.has_value()) << first.error();
  // The address carries a fresh value instead, and the handed-over file is named by its hash.
  const std::string prefix = "http://localhost:3001/api/auth/auto?handover=";
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  ASSERT_EQ(first->rfind(prefix, 0), 0u) << *first;
  const std::string value = first->substr(prefix.size());
  // The value is everything after the prefix, so a #top that had been kept would fail both the
  // length and the alphabet check.
  EXPECT_EQ(value.size(), 43u);
  EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / name));
  // The new name must not derive from the old ticket either, or someone who knows the spent ticket
  // could work out which file to look for.
  EXPECT_FALSE(fs::exists(dir_ / ("desktop-" + name)));
  EXPECT_TRUE(fs::exists(dir_ / ("desktop-" + sha256(value))));
  // Another query keeps its place; each hand-over has its own value.
  mint(kTicket + "2");
  auto second = hand_over_ticket(home_, "http://127.0.0.1:3001/api/auth/auto?a=1&ticket=" + kTicket + "2");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->rfind("http://127.0.0.1:3001/api/auth/auto?a=1&handover=", 0), 0u) << *second;
  EXPECT_NE(second->substr(second->size() - 43), value);
  // Spent, unknown or malformed: nothing is opened.
  auto again = hand_over_ticket(home_, url);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "控制台登录凭证已使用或已过期，请稍后重试");
  EXPECT_FALSE(hand_over_ticket(home_, "http://localhost:3001/api/auth/auto?ticket=short").has_value());
  // %2F decodes to a slash, so this ticket would read as a path. It is refused like the one that
  // is too short.
  EXPECT_FALSE(hand_over_ticket(home_, "http://localhost:3001/api/auth/auto?ticket=" + kTicket + "%2F..").has_value());
}

TEST_F(TicketFolder, AFolderThatIsALinkOrOpenToOthersIsRefused) {
  const std::string name = mint(kTicket);
  const std::string url = "http://localhost:3001/api/auth/auto?ticket=" + kTicket;
  fs::permissions(dir_, fs::perms(0755));
  auto open_to_others = hand_over_ticket(home_, url);
  ASSERT_FALSE(open_to_others.has_value());
  EXPECT_EQ(open_to_others.error(), "~/.tavelune/console-tickets 不是本用户的私有文件夹");
  // The refusal comes before the file is touched, so the ticket is still there once the folder's
  // mode has been corrected.
  EXPECT_TRUE(fs::exists(dir_ / name));

  // The mode is private again and the link's target holds a valid ticket, so the link is the one
  // reason left for the second refusal.
  fs::permissions(dir_, fs::perms(0700));
  fs::rename(dir_, home_ / "elsewhere");
  fs::create_directory_symlink(home_ / "elsewhere", dir_);
  auto linked = hand_over_ticket(home_, url);
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(fs::exists(home_ / "elsewhere" / name));
}

// What the app mints for a shown address is a ticket the console itself takes, once.
TEST_F(TicketFolder, AMintedTicketSignsInOnceWhereTheConsoleReadsIt) {
  auto ticket = mint_console_ticket(home_);
  ASSERT_TRUE(ticket.has_value()) << ticket.error();
  EXPECT_EQ(ticket->size(), 43u);
  const fs::path file = dir_ / sha256(*ticket);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  // One entry in the folder means that the ticket file is there and nothing temporary lies beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no leftover

  const std::string build = TAVELUNE_BUILD_DIR;
  // With node -e there is no script path in process.argv, so the home folder is argv[1] and the
  // ticket argv[2]. redeem is called twice in one run to show that the second attempt fails.
  const std::string script = "const t = require('" + build + "/resources/app-tools/lib/console-tickets.js');"
                             "const d = t.ticketDir(process.argv[1] + '/.tavelune');"
                             "console.log(t.redeem(d, process.argv[2]), t.redeem(d, process.argv[2]));";
  const std::string command = build + "/resources/runtime/bin/node -e \"" + script + "\" '" + home_.string() +
                              "' '" + *ticket + "'";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[64] = {};
  const bool read = fgets(line, sizeof line, out) != nullptr;
  // The pipe is closed before the assertion on read, so it does not leak when nothing was printed,
  // and an exit status of 0 shows that the script ran through.
  EXPECT_EQ(pclose(out), 0);
  ASSERT_TRUE(read);
  EXPECT_STREQ(line, "true false\n");

  // No folder of the manager's (never started, or not private): nothing is minted.
  fs::permissions(dir_, fs::perms(0755));
  EXPECT_FALSE(mint_console_ticket(home_).has_value());
  // With the whole folder gone, minting must report an error, since no manager has set up the
  // place where the console would look.
  fs::remove_all(home_ / ".tavelune");
  EXPECT_FALSE(mint_console_ticket(home_).has_value());
}

}  // namespace
}  // namespace tvl::shell
