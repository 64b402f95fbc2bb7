#pragma once
// A tray without a display: keeps the model only. Used by tavelune-invoke and serve mode.
#include <memory>

#include "tray/tray_items.h"

namespace tvl {

class HeadlessTrayBackend : public TrayBackend {
 public:
  Result<void> set_icon(const std::string&, const std::vector<uint8_t>&) override { return {}; }
  Result<void> set_status_text(const std::string&) override { return {}; }
  Result<void> set_connect_enabled(bool) override { return {}; }
  Result<void> set_disconnect_enabled(bool) override { return {}; }
  Result<void> set_visible(bool) override { return {}; }
};

inline std::shared_ptr<TrayItems> make_headless_tray_items() {
  return std::make_shared<TrayItems>(std::make_unique<HeadlessTrayBackend>());
}

}  // namespace tvl
