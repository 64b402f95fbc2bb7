#pragma once
// Showing or hiding the dot, for the start-up steps of both backends and the settings command.
#include "common/command_result.h"
#include "tray/tray_items.h"

namespace tvl {

// Under the TrayItems lock: asks the backend, and records the new visibility in the model only
// when the backend managed it. Returns the backend's failure unchanged.
Result<void> set_tray_visible(TrayItems& items, bool visible);

}  // namespace tvl
