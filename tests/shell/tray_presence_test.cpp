#include "shell/tray_presence.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvl::shell {
namespace {

using Close = TrayPresence::Close;

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr TrayPresence::Time kStart{seconds(1000)};
TrayPresence::Time at(milliseconds t) { return kStart + t; }

// What happens to an --autostart start, told as the reports it gets over time.
TEST(TrayPresence, AutostartWaitsForAHostThenShowsTheWindow) {
  struct Event {
    milliseconds t;
    enum { kItem, kHost, kDotOff } what;
    bool present;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    milliseconds shown_at;  // first moment should_show says yes; -1: never within the minute
  };
  const milliseconds never{-1};
  const auto I = Event::kItem, H = Event::kHost, Off = Event::kDotOff;
  const Case cases[] = {
      {"the panel is already up", {{milliseconds(50), H, true}, {milliseconds(80), I, true}},
       never},
      {"no panel at all: the window after the grace from the first no",
       {{milliseconds(40), H, false}, {milliseconds(60), I, false}}, milliseconds(30040)},
      {"nothing reported yet: the grace from start", {}, never},
      {"the panel comes within the grace",
       {{milliseconds(40), H, false}, {milliseconds(60), I, false}, {seconds(12), H, true},
        {milliseconds(12300), I, true}},
       never},
      {"a watcher without a host (a bare watcher daemon) is no tray",
       {{milliseconds(40), H, false}, {milliseconds(60), I, true}}, milliseconds(30040)},
      {"the item registered, the host still missing at the deadline",
       {{milliseconds(40), I, true}, {milliseconds(50), H, false}, {seconds(29), H, false}},
       milliseconds(30050)},
      {"the panel restarts: a new grace from its going away",
       {{milliseconds(40), H, true}, {milliseconds(60), I, true}, {seconds(20), H, false},
        {seconds(21), I, false}},
       seconds(50)},
      {"the panel goes and comes back",
       {{milliseconds(40), H, true}, {seconds(20), H, false}, {seconds(24), H, true}}, never},
      {"the dot is off in the settings: nothing to wait for", {{milliseconds(0), Off, false}},
       milliseconds(0)},
      {"the dot is off, a host present", {{milliseconds(0), Off, false}, {milliseconds(40), H, true}},
       milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayPresence p(true, kStart);
    bool dot_on = true;
    size_t next = 0;
    milliseconds shown = never;
    // Ask as the shell does: after each report, and when wake_at says.
    for (milliseconds t{0}; t <= seconds(60) && shown == never; t += milliseconds(10)) {
      while (next < c.events.size() && c.events[next].t <= t) {
        const auto& e = c.events[next++];
        if (e.what == Event::kItem) p.item_reported(e.present, at(e.t));
        if (e.what == Event::kHost) p.host_reported(e.present, at(e.t));
        if (e.what == Event::kDotOff) dot_on = false;
      }
      if (p.should_show(dot_on, at(t))) shown = t;
      auto wake = p.wake_at(dot_on);
      // A wake-up is due exactly when waiting with no dot seen; none past it.
      if (wake && *wake <= at(t)) {
        EXPECT_EQ(shown.count(), t.count());
      }
    }
    EXPECT_EQ(shown.count(), c.shown_at.count());
  }
}

TEST(TrayPresence, AnOrdinaryStartOrAShownWindowNeverPopsUpAgain) {
  TrayPresence ordinary(false, kStart);
  ordinary.host_reported(false, at(milliseconds(10)));
  EXPECT_FALSE(ordinary.should_show(true, at(seconds(120))));
  EXPECT_FALSE(ordinary.should_show(false, at(seconds(120))));
  EXPECT_FALSE(ordinary.wake_at(true));

  TrayPresence p(true, kStart);
  p.host_reported(true, at(milliseconds(10)));
  EXPECT_FALSE(p.wake_at(true));  // a dot is seen: no timer
  p.window_shown();               // e.g. launched again from the applications menu
  p.host_reported(false, at(seconds(5)));
  EXPECT_FALSE(p.should_show(true, at(seconds(120))));
  EXPECT_FALSE(p.wake_at(true));
}

TEST(TrayPresence, WithoutADotTheFirstCloseExplainsOnce) {
  TrayPresence p(false, kStart);
  p.host_reported(false, kStart);
  EXPECT_EQ(p.close_requested(true), Close::kNoticeFirst);
  EXPECT_EQ(p.close_requested(true), Close::kIgnore);  // notice still open
  p.notice_dismissed();
  EXPECT_EQ(p.close_requested(true), Close::kHide);
  EXPECT_EQ(p.close_requested(false), Close::kHide);
}

TEST(TrayPresence, WithADotClosingHidesAsAlways) {
  TrayPresence p(false, kStart);
  EXPECT_EQ(p.close_requested(true), Close::kHide);  // not reported yet counts as present
  p.host_reported(true, kStart);
  EXPECT_EQ(p.close_requested(true), Close::kHide);
  // A host that appears later: back to hiding without a word.
  TrayPresence later(false, kStart);
  later.host_reported(false, kStart);
  later.host_reported(true, kStart);
  EXPECT_EQ(later.close_requested(true), Close::kHide);
  // The dot switched off in the settings: nothing on screen either.
  EXPECT_EQ(later.close_requested(false), Close::kNoticeFirst);
  // A watcher that took the item but has no host shows nothing either.
  TrayPresence bare(false, kStart);
  bare.item_reported(true, kStart);
  bare.host_reported(false, kStart);
  EXPECT_EQ(bare.close_requested(true), Close::kNoticeFirst);
}

}  // namespace
}  // namespace tvl::shell
