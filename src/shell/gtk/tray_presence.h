#pragma once
// Whether anything of the app stays on screen without its window. The dot needs a StatusNotifier
// host (a panel with a tray; stock GNOME has none without an extension) and the trayVisible
// setting on. Without it, an app started hidden or a closed window would leave the user nothing
// to come back through, so the window shows at start and a close first explains the way back.
// Display-free: the GTK shell feeds it the indicator's reports and acts on its answers.
#include <optional>

namespace tvl::shell {

// The one-time notice before a window closes with no dot on screen.
inline constexpr const char* kNoDotNoticeTitle = "Tavelune 仍在运行";
inline constexpr const char* kNoDotNoticeText =
    "这个桌面没有显示状态图标的系统托盘，关闭窗口后屏幕上不会留下 Tavelune 的图标。"
    "需要时，从应用程序菜单再次打开 Tavelune，即可回到主面板。";
inline constexpr const char* kNoDotNoticeButton = "知道了";

class TrayPresence {
 public:
  // window_hidden_at_start: the app was started with --autostart.
  explicit TrayPresence(bool window_hidden_at_start) : waiting_hidden_(window_hidden_at_start) {}

  // The indicator's report (a host took the dot, or there is none), or a setting change; true
  // when the window should be shown now because it is still hidden from an --autostart start
  // and no dot can be seen. An unreported host counts as present until the indicator says.
  bool should_show(bool dot_enabled);
  void host_reported(bool present) { host_ = present; }
  // The window was shown, by any path: nothing is waiting hidden any more.
  void window_shown() { waiting_hidden_ = false; }

  enum class Close {
    kHide,         // as always: hide the window, the app keeps running
    kNoticeFirst,  // show the notice now; hide when it is dismissed (notice_dismissed)
    kIgnore,       // the notice is open: it answers first
  };
  Close close_requested(bool dot_enabled);
  void notice_dismissed() { notice_open_ = false; }

  bool dot_seen(bool dot_enabled) const { return dot_enabled && host_.value_or(true); }

 private:
  std::optional<bool> host_;
  bool waiting_hidden_;
  bool notice_given_ = false;  // once per run
  bool notice_open_ = false;
};

}  // namespace tvl::shell
