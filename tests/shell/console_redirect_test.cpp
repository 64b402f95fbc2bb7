#include "shell/console_redirect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tvl::shell {
namespace {
namespace fs = std::filesystem;

TEST(ConsoleRedirect, OnlyTicketAddressesOnLoopbackGoThroughAPage) {
  struct Case {
    const char* url;
    bool redirected;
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
      {"http://10.144.0.1:3001/api/auth/auto?ticket=abc", false},
      {"http://localhost@evil.example/?ticket=abc", false},
      {"http://127.0.0.1.evil.example/?ticket=abc", false},
      {"http://localhost.evil.example/?ticket=abc", false},
      {"http://128.0.0.1/?ticket=abc", false},
      {"https://example.com/claim?ticket=abc", false},
      {"mailto:a@b.c?ticket=abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_redirect_page(c.url), c.redirected) << c.url;
}

TEST(ConsoleRedirect, PageRefreshesToTheAddressShownAsTextOnly) {
  std::string page = redirect_page_html("http://localhost:3001/?ticket=a&b=\"><script>x</script>'");
  const std::string escaped = "http://localhost:3001/?ticket=a&amp;b=&quot;&gt;&lt;script&gt;x&lt;/script&gt;&#39;";
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"" + escaped + "\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  EXPECT_NE(page.find("no-referrer"), std::string::npos);
}

TEST(ConsoleRedirect, FileUriEncodesWhatAUriCannotHold) {
  EXPECT_EQ(file_uri("/home/a b/.tavelune/console-open-1.html"),
            "file:///home/a%20b/.tavelune/console-open-1.html");
  EXPECT_EQ(file_uri("/home/李/x#?%.html"), "file:///home/%E6%9D%8E/x%23%3F%25.html");
}

class RedirectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvl-redirect-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(RedirectFiles, APrivatePageEachTimeAndTheSweepTakesOnlyThose) {
  const std::string url = "http://localhost:3001/api/auth/auto?ticket=abc";
  auto first = write_redirect_page(home_, url);
  auto second = write_redirect_page(home_, url);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value());
  const fs::path a = *first;
  EXPECT_NE(a, *second);
  EXPECT_EQ(a.parent_path(), home_ / ".tavelune");
  EXPECT_TRUE(is_redirect_page_name(a.filename().native()));
  struct stat st {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home_ / ".tavelune").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_all(a), redirect_page_html(url));

  // Anything else in the folder stays, and a link named like a page is not followed.
  std::ofstream(home_ / ".tavelune" / "config.json") << "{}";
  std::ofstream(home_ / "target.html") << "keep";
  fs::create_symlink(home_ / "target.html", home_ / ".tavelune" / "console-open-link.html");
  EXPECT_EQ(sweep_redirect_pages(home_), 2u);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(home_ / ".tavelune" / "config.json"));
  EXPECT_EQ(read_all(home_ / "target.html"), "keep");
}

TEST_F(RedirectFiles, AStateFolderThatIsALinkOrOpenToOthersIsRefused) {
  fs::create_directory(home_ / "elsewhere");
  fs::create_directory_symlink(home_ / "elsewhere", home_ / ".tavelune");
  auto linked = write_redirect_page(home_, "http://localhost:3001/?ticket=abc");
  EXPECT_FALSE(linked.has_value());
  EXPECT_TRUE(fs::is_empty(home_ / "elsewhere"));

  fs::remove(home_ / ".tavelune");
  fs::create_directory(home_ / ".tavelune");
  fs::permissions(home_ / ".tavelune", fs::perms(0777));
  auto open_to_all = write_redirect_page(home_, "http://localhost:3001/?ticket=abc");
  EXPECT_FALSE(open_to_all.has_value());
  EXPECT_TRUE(fs::is_empty(home_ / ".tavelune"));
}

}  // namespace
}  // namespace tvl::shell
