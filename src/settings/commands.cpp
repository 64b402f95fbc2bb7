#include "settings/commands.h"

#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/runtime.h"
#include "tray/tray_items.h"
#include "tray/visibility.h"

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
    if (auto s = write_app_setting(home, "autostart", *change.autostart); !s)
      return CommandResult::failure(s.error());
    if (auto s = sync_autostart(env); !s) return CommandResult::failure(s.error());
  }
  if (change.tray_visible) {
    bool visible = *change.tray_visible;
    if (auto s = write_app_setting(home, "trayVisible", visible); !s)
      return CommandResult::failure(s.error());
    if (items) {
      if (auto s = set_tray_visible(*items, visible); !s) return CommandResult::failure(s.error());
    }
  }
  if (change.auto_open_console) {
    if (auto s = write_app_setting(home, "autoOpenConsole", *change.auto_open_console); !s)
      return CommandResult::failure(s.error());
  }
  auto read = [home] { return CommandResult::success(app_settings(home)); };
  if (!pool) return read();
  return pool->run_blocking(read);
}

}  // namespace tvl::settings
