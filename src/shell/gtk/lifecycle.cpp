#include "shell/gtk/lifecycle.h"

#include "tray/tray_items.h"

namespace tvl::shell {

bool has_autostart_flag(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kAutostartFlag) return true;
  }
  return false;
}

Status setup_app(AppShell& shell, const SetupSteps& steps, bool autostart,
                 std::shared_ptr<TrayItems>* items) {
  shell.set_activation_policy_regular();
  if (steps.sync_autostart) (void)steps.sync_autostart();  // failures are not reported at start

  auto tray = shell.build_tray();
  if (auto* error = std::get_if<std::string>(&tray)) return Status::failure(*error);
  auto built = std::get<std::shared_ptr<TrayItems>>(std::move(tray));

  if (steps.app_setting_bool && !steps.app_setting_bool("trayVisible")) {
    (void)built->with_lock([](TrayBackend& backend, TrayModel& model) {
      Status s = backend.set_visible(false);
      if (s.ok()) model.visible = false;
      return Status::success();  // a failure to hide is ignored
    });
  }
  *items = std::move(built);

  if (!autostart) shell.show_and_focus_main_window();
  return Status::success();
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
