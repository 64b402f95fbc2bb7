#pragma once
// Whether anything of the app stays on screen without its window. The dot needs a StatusNotifier
// host (a panel with a tray; stock GNOME has none without an extension) and the trayVisible
// setting on. Without it, an app started hidden or a closed window would leave the user nothing
// to come back through, so the window shows at start and a close first explains the way back.
// Display-free: the GTK shell feeds it the indicator's and the bus watch's reports with the time,
// and acts on its answers.
//
// A watcher's word that a host is there is not enough: KDE's kded5 says so with no plasmashell
// running and keeps saying it after plasmashell dies, and Xfce's and waybar's watchers always do.
// So the dot counts as drawn only while something that read the item is still on the bus.
#include <chrono>
#include <optional>

namespace tvl::shell {

// How long an --autostart start waits for a tray host before it shows the window. At login the
// autostart entries and the panel start together, and a panel takes its tray a few seconds after
// it starts: xfce4-panel took 11 to 24 s here on a machine loaded as at login (two cores, a dozen
// runnable tasks each). Slower machines take longer, and waiting too long costs only a window
// that comes up late on a desktop without a tray, while giving up too early leaves a window up
// that the user never asked for.
inline constexpr std::chrono::milliseconds kHostGrace{30000};

// The one-time notice before a window closes with no dot on screen.
inline constexpr const char* kNoDotNoticeTitle = "Tavelune 仍在运行";
inline constexpr const char* kNoDotNoticeText =
    "这个桌面没有显示状态图标的系统托盘，关闭窗口后屏幕上不会留下 Tavelune 的图标。"
    "需要时，从应用程序菜单再次打开 Tavelune，即可回到主面板。"
    "要退出 Tavelune，在程序坞或应用程序菜单中右键点击它的图标，选择“退出”，"
    "或在终端运行 tavelune --quit。";
inline constexpr const char* kNoDotNoticeButton = "知道了";

class TrayPresence {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // window_hidden_at_start: the app was started with --autostart; the grace runs from start.
  TrayPresence(bool window_hidden_at_start, Time start,
               std::chrono::milliseconds grace = kHostGrace);

  // The indicator's report: its item is registered with a watcher, or there is none.
  void item_reported(bool registered, Time now);
  // The bus watch's report: a watcher with a host registered on it, or not (no watcher counts
  // as no host). A report not yet made counts as present: the watcher can only say no.
  void host_reported(bool registered, Time now);
  // The item's report: a peer that read its properties (a host drawing it) is on the bus, or the
  // last of them left. Not reported yet counts as not drawn: this is the one source that says yes.
  void drawn_reported(bool drawn, Time now);
  // The window was shown, by any path: nothing is waiting hidden any more.
  void window_shown() {
    waiting_hidden_ = false;
    hidden_ = false;
  }
  // The window was hidden (a close): a dot lost from now on brings it back after the grace.
  void window_hidden() { hidden_ = true; }

  // True when the window should be shown now: it is hidden, from an --autostart start or since a
  // dot it relied on went away, no dot can be seen, and either the dot is off in the settings
  // (nothing to wait for) or the grace since the dot was last seen has run out. A host that goes
  // away while the window is hidden starts the grace again: a panel restarting takes the dot back.
  bool should_show(bool dot_enabled, Time now) const;
  // When to ask should_show again if no report comes in; none when nothing is waiting.
  std::optional<Time> wake_at(bool dot_enabled) const;

  enum class Close {
    kHide,         // as always: hide the window, the app keeps running
    kNoticeFirst,  // show the notice now; hide when it is dismissed (notice_dismissed)
    kIgnore,       // the notice is open: it answers first
  };
  Close close_requested(bool dot_enabled);
  void notice_dismissed() { notice_open_ = false; }

  bool dot_seen(bool dot_enabled) const {
    return dot_enabled && item_.value_or(true) && host_.value_or(true) && drawn_;
  }

 private:
  void report(std::optional<bool>& source, bool present, Time now);
  void lost_if(bool seen_before, Time now);

  std::chrono::milliseconds grace_;
  Time deadline_;
  std::optional<bool> item_;
  std::optional<bool> host_;
  bool drawn_ = false;
  bool hidden_;
  bool waiting_hidden_;
  bool notice_given_ = false;  // once per run
  bool notice_open_ = false;
};

}  // namespace tvl::shell
