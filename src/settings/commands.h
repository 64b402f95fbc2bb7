#pragma once
// The panel's two settings commands.
#include <filesystem>
#include <memory>
#include <optional>

#include "common/command_result.h"
#include "settings/launch_agent.h"

namespace tvl {
class BlockingPool;
class TrayItems;
}  // namespace tvl

namespace tvl::settings {

// AppSettings; no failure of its own.
CommandResult app_settings_get();

struct SettingsChange {
  std::optional<bool> autostart;
  std::optional<bool> tray_visible;
  std::optional<bool> auto_open_console;
};

// Runs on an async worker: the writes and the tray change here, the closing read on the pool.
// A null items means there is no tray yet, so only the stored value changes.
CommandResult app_settings_set(const SettingsChange& change,
                               const std::shared_ptr<TrayItems>& items, BlockingPool* pool);
// The same for an explicit home and executable (tests).
CommandResult app_settings_set(const SettingsChange& change,
                               const std::shared_ptr<TrayItems>& items, BlockingPool* pool,
                               const AutostartEnv& env);

}  // namespace tvl::settings
