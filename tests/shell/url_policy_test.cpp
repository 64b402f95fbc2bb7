#include "shell/url_policy.h"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

TEST(ExternalUrl, OnlyWebMailAndPhoneAddressesReachTheOpener) {
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com/claim?x=1", "https://example.com/claim?x=1"},
      {"http://localhost:3001/#t=abc", "http://localhost:3001/#t=abc"},
      {"mailto:help@example.com", "mailto:help@example.com"},
      {"tel:+8613800000000", "tel:+8613800000000"},
      // Schemes are case-insensitive; the opener gets the spelling that was checked.
      {"HTTPS://Example.com/A", "https://Example.com/A"},
      {"MailTo:a@b.c", "mailto:a@b.c"},
      {"https://例子.测试/", "https://例子.测试/"},
      {"file:///etc/passwd", nullptr},
      {"smb://server/share", nullptr},
      {"javascript:alert(1)", nullptr},
      {"JavaScript:alert(1)", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"tavelune://app/index.html", nullptr},
      {"x-custom-app://open", nullptr},
      {"ftp://example.com/", nullptr},
      {" https://example.com", nullptr},
      {"\thttps://example.com", nullptr},
      {"https://exa mple.com", nullptr},
      {"https://example.com\n", nullptr},
      {"ht\ttps://example.com", nullptr},
      {"--flag", nullptr},
      {"-https://example.com", nullptr},
      {"", nullptr},
      {"https:", nullptr},
      {"https:example.com", nullptr},
      {"https:///example.com", nullptr},
      {"https://", nullptr},
      {"mailto:", nullptr},
      {"https", nullptr},
      {"/etc/passwd", nullptr},
      {"example.com", nullptr},
      {"https://example.com/\xff", nullptr},
      {"https\x7f://example.com", nullptr},
  };
  for (const auto& c : cases) {
    auto got = external_url_for_opener(c.url);
    if (c.opened) {
      ASSERT_TRUE(got.has_value()) << c.url;
      EXPECT_EQ(*got, c.opened) << c.url;
    } else {
      EXPECT_FALSE(got.has_value()) << c.url << " -> " << got.value_or("");
    }
    EXPECT_EQ(is_allowed_external_url(c.url), c.opened != nullptr) << c.url;
  }
}

TEST(Navigation, TheWebviewNeverLeavesTheAppOrigin) {
  const char* app = "tavelune://app";
  struct Case {
    const char* url;
    bool user;
    Navigation want;
  };
  const Case cases[] = {
      {"tavelune://app/index.html", false, Navigation::kAllow},
      {"tavelune://APP/index.html?x#y", false, Navigation::kAllow},
      {"TAVELUNE://app/", false, Navigation::kAllow},
      {"tavelune://app", false, Navigation::kAllow},
      {"tavelune://app.evil.com/", true, Navigation::kBlock},
      {"tavelune://app@evil.com/", true, Navigation::kBlock},
      {"tavelune://other/index.html", false, Navigation::kBlock},
      {"tavelune:app/index.html", false, Navigation::kBlock},
      {"https://example.com/", true, Navigation::kOpenExternally},
      {"https://example.com/", false, Navigation::kBlock},
      {"mailto:a@b.c", true, Navigation::kOpenExternally},
      {"file:///etc/passwd", true, Navigation::kBlock},
      {"about:blank", false, Navigation::kBlock},
      {"javascript:alert(1)", true, Navigation::kBlock},
      {"", false, Navigation::kBlock},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.url, app, c.user), c.want) << c.url;
  }
  EXPECT_EQ(decide_navigation("http://localhost:1420/src/main.ts", "http://localhost:1420", false),
            Navigation::kAllow);
  EXPECT_EQ(decide_navigation("http://localhost:14200/", "http://localhost:1420", false),
            Navigation::kBlock);
}

}  // namespace
}  // namespace tvl::shell
