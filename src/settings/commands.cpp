#include "settings/commands.h"

#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/runtime.h"
#include "tray/tray_items.h"

namespace tvl::settings {

CommandResult app_settings_get() { return CommandResult::success(app_settings()); }

CommandResult app_settings_set(const SettingsChange& change,
                               const std::shared_ptr<TrayItems>& items, BlockingPool* pool) {
  if (change.autostart) {
    if (Status s = write_app_setting("autostart", *change.autostart); !s.ok())
      return CommandResult::failure(*s.error);
    if (Status s = sync_autostart(); !s.ok()) return CommandResult::failure(*s.error);
  }
  if (change.tray_visible) {
    bool visible = *change.tray_visible;
    if (Status s = write_app_setting("trayVisible", visible); !s.ok())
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
    if (Status s = write_app_setting("autoOpenConsole", *change.auto_open_console); !s.ok())
      return CommandResult::failure(*s.error);
  }
  if (!pool) return app_settings_get();
  return pool->run_blocking(app_settings_get);
}

}  // namespace tvl::settings
