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
    enum { kItem, kHost, kDrawn, kDotOff } what;
    bool present;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    milliseconds shown_at;  // first moment should_show says yes; -1: never within the minute
  };
  const milliseconds never{-1};
  const auto I = Event::kItem, H = Event::kHost, D = Event::kDrawn, Off = Event::kDotOff;
  const Case cases[] = {
      {"the panel is already up",
       {{milliseconds(50), H, true}, {milliseconds(80), I, true}, {milliseconds(90), D, true}},
       never},
      {"no panel at all: the window after the grace", {{milliseconds(40), H, false},
       {milliseconds(60), I, false}}, milliseconds(30000)},
      {"nothing reported: the window after the grace", {}, milliseconds(30000)},
      {"the panel comes within the grace",
       {{milliseconds(40), H, false}, {milliseconds(60), I, false}, {seconds(12), H, true},
        {milliseconds(12300), I, true}, {milliseconds(12400), D, true}},
       never},
      {"a watcher without a host (a bare watcher daemon) is no tray",
       {{milliseconds(40), H, false}, {milliseconds(60), I, true}}, milliseconds(30000)},
      {"a watcher that says a host is there with nothing reading the item (kded5 alone)",
       {{milliseconds(40), H, true}, {milliseconds(60), I, true}}, milliseconds(30000)},
      {"read by a host, but the watcher says none (the watcher's no still counts)",
       {{milliseconds(40), H, false}, {milliseconds(60), I, true}, {milliseconds(70), D, true}},
       milliseconds(30000)},
      {"the panel restarts: a new grace from its going away",
       {{milliseconds(40), H, true}, {milliseconds(60), I, true}, {milliseconds(70), D, true},
        {seconds(20), H, false}, {seconds(21), I, false}},
       seconds(50)},
      {"the host dies and the watcher never says (plasmashell under kded5)",
       {{milliseconds(40), H, true}, {milliseconds(60), I, true}, {milliseconds(70), D, true},
        {seconds(40), D, false}},
       seconds(70)},
      {"the panel goes and comes back",
       {{milliseconds(40), H, true}, {milliseconds(45), D, true}, {seconds(20), D, false},
        {seconds(24), D, true}},
       never},
      {"the dot is off in the settings: nothing to wait for", {{milliseconds(0), Off, false}},
       milliseconds(0)},
      {"the dot is off, a host present",
       {{milliseconds(0), Off, false}, {milliseconds(40), H, true}, {milliseconds(40), D, true}},
       milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayPresence p(true, kStart);
    bool dot_on = true;
    size_t next = 0;
    milliseconds shown = never;
    // Ask as the shell does: after each report, and when wake_at says.
    for (milliseconds t{0}; t <= seconds(90) && shown == never; t += milliseconds(10)) {
      while (next < c.events.size() && c.events[next].t <= t) {
        const auto& e = c.events[next++];
        if (e.what == Event::kItem) p.item_reported(e.present, at(e.t));
        if (e.what == Event::kHost) p.host_reported(e.present, at(e.t));
        if (e.what == Event::kDrawn) p.drawn_reported(e.present, at(e.t));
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

void seen(TrayPresence& p, TrayPresence::Time t) {
  p.item_reported(true, t);
  p.host_reported(true, t);
  p.drawn_reported(true, t);
}

TEST(TrayPresence, AnOrdinaryStartOrAShownWindowNeverPopsUpAgain) {
  TrayPresence ordinary(false, kStart);
  ordinary.host_reported(false, at(milliseconds(10)));
  EXPECT_FALSE(ordinary.should_show(true, at(seconds(120))));
  EXPECT_FALSE(ordinary.should_show(false, at(seconds(120))));
  EXPECT_FALSE(ordinary.wake_at(true));
  // Closed with no dot ever seen (after the notice): it stays closed.
  ordinary.window_hidden();
  EXPECT_FALSE(ordinary.should_show(true, at(seconds(240))));

  TrayPresence p(true, kStart);
  seen(p, at(milliseconds(10)));
  EXPECT_FALSE(p.wake_at(true));  // a dot is seen: no timer
  p.window_shown();               // e.g. launched again from the applications menu
  p.drawn_reported(false, at(seconds(5)));
  EXPECT_FALSE(p.should_show(true, at(seconds(120))));
  EXPECT_FALSE(p.wake_at(true));
}

TEST(TrayPresence, AWindowHiddenBehindADotComesBackWhenTheDotGoes) {
  TrayPresence p(false, kStart);
  seen(p, at(milliseconds(10)));
  p.window_hidden();
  EXPECT_EQ(p.close_requested(true), Close::kHide);
  p.drawn_reported(false, at(seconds(100)));  // the panel crashed
  EXPECT_FALSE(p.should_show(true, at(seconds(129))));
  EXPECT_EQ(*p.wake_at(true), at(seconds(130)));
  EXPECT_TRUE(p.should_show(true, at(seconds(130))));
  p.window_shown();
  EXPECT_FALSE(p.should_show(true, at(seconds(200))));

  // A panel that restarts within the grace keeps the window hidden.
  TrayPresence back(false, kStart);
  seen(back, at(milliseconds(10)));
  back.window_hidden();
  back.drawn_reported(false, at(seconds(100)));
  back.drawn_reported(true, at(seconds(108)));
  EXPECT_FALSE(back.should_show(true, at(seconds(200))));
  EXPECT_FALSE(back.wake_at(true));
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
  seen(p, kStart);
  EXPECT_EQ(p.close_requested(true), Close::kHide);
  // A host that appears later: back to hiding without a word.
  TrayPresence later(false, kStart);
  later.host_reported(false, kStart);
  seen(later, kStart);
  EXPECT_EQ(later.close_requested(true), Close::kHide);
  // The dot switched off in the settings: nothing on screen either.
  EXPECT_EQ(later.close_requested(false), Close::kNoticeFirst);
  // A watcher that took the item and says it has a host, with nothing reading the item, shows
  // nothing either (kded5 without plasmashell).
  TrayPresence bare(false, kStart);
  bare.item_reported(true, kStart);
  bare.host_reported(true, kStart);
  EXPECT_EQ(bare.close_requested(true), Close::kNoticeFirst);
}

}  // namespace
}  // namespace tvl::shell
