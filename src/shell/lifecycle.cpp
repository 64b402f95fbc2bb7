#include "shell/lifecycle.h"

#include "tray/tray_items.h"
#include "tray/visibility.h"

namespace tvl::shell {

bool has_autostart_flag(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kAutostartFlag) return true;
  }
  return false;
}

Result<void> setup_app(AppShell& shell, const SetupSteps& steps, bool autostart,
                 std::shared_ptr<TrayItems>* items) {
  shell.set_activation_policy_regular();
  if (steps.sync_autostart) (void)steps.sync_autostart();  // failures are not reported at start

  auto tray = shell.build_tray();
  if (!tray) return Unexpected(std::move(tray).error());
  auto built = *std::move(tray);

  if (steps.app_setting_bool && !steps.app_setting_bool("trayVisible")) {
    (void)set_tray_visible(*built, false);  // a failure to hide is ignored
  }
  *items = std::move(built);

  if (!autostart) shell.show_and_focus_main_window();
  return Result<void>{};
}

WindowEventOutcome handle_window_event(WindowEvent event) {
  if (event == WindowEvent::kCloseRequested) return {true, true};
  return {};
}

void show_main_window(Platform& shell) { shell.show_main_window(); }

void handle_app_event(Platform& shell, AppEvent event) {
  if (event == AppEvent::kReopen) show_main_window(shell);
}

}  // namespace tvl::shell
