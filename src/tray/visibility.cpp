#include "tray/visibility.h"

namespace tvl {

Result<void> set_tray_visible(TrayItems& items, bool visible) {
  return items.with_lock([visible](TrayBackend& backend, TrayModel& model) {
    Result<void> shown = backend.set_visible(visible);
    if (shown) model.visible = visible;
    return shown;
  });
}

}  // namespace tvl
