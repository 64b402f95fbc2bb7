#include "shell/gtk/tray_presence.h"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

using Close = TrayPresence::Close;

TEST(TrayPresence, AutostartShowsTheWindowOnlyWhenNoDotCanBeSeen) {
  struct Case {
    const char* name;
    bool hidden_at_start;
    std::optional<bool> host;
    bool dot_enabled;
    bool show;
  };
  const Case cases[] = {
      {"host not reported yet: wait for the indicator", true, std::nullopt, true, false},
      {"host present", true, true, true, false},
      {"no host", true, false, true, true},
      {"dot turned off in the settings", true, std::nullopt, false, true},
      {"host present, dot off", true, true, false, true},
      {"ordinary start: the window is already up", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayPresence p(c.hidden_at_start);
    if (c.host) p.host_reported(*c.host);
    EXPECT_EQ(p.should_show(c.dot_enabled), c.show);
  }
}

TEST(TrayPresence, ShownOnceTheWindowIsUp) {
  TrayPresence p(true);
  p.host_reported(true);
  EXPECT_FALSE(p.should_show(true));
  p.window_shown();  // e.g. launched again from the applications menu
  p.host_reported(false);
  EXPECT_FALSE(p.should_show(true));
}

TEST(TrayPresence, WithoutADotTheFirstCloseExplainsOnce) {
  TrayPresence p(false);
  p.host_reported(false);
  EXPECT_EQ(p.close_requested(true), Close::kNoticeFirst);
  EXPECT_EQ(p.close_requested(true), Close::kIgnore);  // notice still open
  p.notice_dismissed();
  EXPECT_EQ(p.close_requested(true), Close::kHide);
  EXPECT_EQ(p.close_requested(false), Close::kHide);
}

TEST(TrayPresence, WithADotClosingHidesAsAlways) {
  TrayPresence p(false);
  EXPECT_EQ(p.close_requested(true), Close::kHide);  // not reported yet counts as present
  p.host_reported(true);
  EXPECT_EQ(p.close_requested(true), Close::kHide);
  // A host that appears later: back to hiding without a word.
  TrayPresence later(false);
  later.host_reported(false);
  later.host_reported(true);
  EXPECT_EQ(later.close_requested(true), Close::kHide);
  // The dot switched off in the settings: nothing on screen either.
  EXPECT_EQ(later.close_requested(false), Close::kNoticeFirst);
}

}  // namespace
}  // namespace tvl::shell
