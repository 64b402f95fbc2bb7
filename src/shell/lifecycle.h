#pragma once
// The app's own start-up and window decisions, on top of a shell that does the platform work.
// Display-free: the GTK shell implements AppShell, tests use a recording one.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_result.h"
#include "shell/platform.h"

namespace tvl {
class TrayItems;
}

namespace tvl::shell {

inline constexpr const char* kAutostartFlag = "--autostart";

// True when any argument, the program path included, is exactly "--autostart".
bool has_autostart_flag(const std::vector<std::string>& args);

// What setup_app needs from the shell besides the Platform calls.
class AppShell : public Platform {
 public:
  // No Dock on Linux; kept as a step so the order stays visible.
  virtual void set_activation_policy_regular() {}
  // Builds the indicator with its menu and grey dot; a failure aborts the start.
  virtual Result<std::shared_ptr<TrayItems>> build_tray() = 0;
  // Show the main window, then give it keyboard focus (no un-minimise at start).
  virtual void show_and_focus_main_window() = 0;
};

// Steps that other modules supply; absent ones are skipped.
struct SetupSteps {
  std::function<Result<void>()> sync_autostart;
  std::function<bool(std::string_view)> app_setting_bool;
};

// The start-up hook. On success the tray's shared state is stored in *items.
Result<void> setup_app(AppShell& shell, const SetupSteps& steps, bool autostart,
                 std::shared_ptr<TrayItems>* items);

// Close request: hide the window and cancel the close. Other events are left alone.
enum class WindowEvent { kCloseRequested, kOther };
struct WindowEventOutcome {
  bool hide = false;
  bool cancel_close = false;
};
WindowEventOutcome handle_window_event(WindowEvent event);

// Reopen (the app launched again while it runs) shows the main window.
enum class AppEvent { kReopen, kOther };
void handle_app_event(Platform& shell, AppEvent event);

void show_main_window(Platform& shell);

// GApplication's activate fires for the first start and for every later launch; only the first
// one is the start-up hook, the others are reopen requests.
class Activations {
 public:
  enum class Action { kSetup, kReopen };
  Action next() { return started_++ == 0 ? Action::kSetup : Action::kReopen; }

 private:
  unsigned started_ = 0;
};

}  // namespace tvl::shell
