#include "settings/commands.h"

#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/runtime.h"
#include "tray/tray_items.h"

namespace tvl::settings {

CommandResult app_settings_get() { return CommandResult::success(app_settings()); }

CommandResult app_settings_set(const SettingsChange& change,
                               const std::shared_ptr<TrayItems>& items, BlockingPool* pool) {
  return app_settings_set(change, items, pool, current_autostart_env());
}

CommandResult app_settings_set(const SettingsChange& change,
                               const std::shared_ptr<TrayItems>& items, BlockingPool* pool,
                               const AutostartEnv& env) {
  const std::filesystem::path& home = env.home;
  if (change.autostart) {
    if (Status s = write_app_setting(home, "autostart", *change.autostart); !s.ok())
      return CommandResult::failure(*s.error);
    if (Status s = sync_autostart(env); !s.ok()) return CommandResult::failure(*s.error);
  }
  if (change.tray_visible) {
    bool visible = *change.tray_visible;
    if (Status s = write_app_setting(home, "trayVisible", visible); !s.ok())
      return CommandResult::failure(*s.error);
    if (items) {
      Status s = items->with_lock([visible](TrayBackend& backend, TrayModel& model) {
        Status shown = backend.set_visible(visible);
        if (shown.ok()) model.visible = visible;
        return shown;
      });
      if (!s.ok()) return CommandResult::failure(*s.error);
    }
  }
  if (change.auto_open_console) {
    if (Status s = write_app_setting(home, "autoOpenConsole", *change.auto_open_console); !s.ok())
      return CommandResult::failure(*s.error);
  }
  auto read = [home] { return CommandResult::success(app_settings(home)); };
  if (!pool) return read();
  return pool->run_blocking(read);
}

}  // namespace tvl::settings
