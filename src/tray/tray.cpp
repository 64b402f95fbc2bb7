#include "tray/tray.h"

#include <algorithm>
#include <cmath>

#include "tray/status_colours.h"

namespace tvl {
namespace {

// Exact, case-sensitive match; every other key is grey.
const StatusColour& dot_colour(std::string_view key) {
  for (const auto& c : kStatusColours) {
    if (c.key == key) return c;
  }
  return kOtherStatusColour;
}

}  // namespace

std::vector<uint8_t> dot_icon(std::string_view key) {
  const StatusColour& c = dot_colour(key);
  std::vector<uint8_t> rgba(static_cast<size_t>(kDotSize) * kDotSize * 4);
  size_t i = 0;
  for (int y = 0; y < kDotSize; ++y) {
    for (int x = 0; x < kDotSize; ++x) {
      // Single precision on purpose: the ramp's exact alphas depend on it.
      const float dx = static_cast<float>(x) - 17.5f;
      const float dy = static_cast<float>(y) - 17.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      const float cover = std::min(1.0f, std::max(0.0f, 15.5f - d));
      const float a = std::clamp(cover * 255.0f, 0.0f, 255.0f);
      rgba[i++] = c.r;
      rgba[i++] = c.g;
      rgba[i++] = c.b;
      rgba[i++] = static_cast<uint8_t>(a);
    }
  }
  return rgba;
}

Result<void> update_tray(TrayItems& items, const std::string& state,
                         const std::string& status_text, bool connected, bool daemon_ok) {
  return items.with_lock([&](TrayBackend& backend, TrayModel& model) -> Result<void> {
    if (auto s = backend.set_icon(state, dot_icon(state)); !s) return s;
    model.state = state;

    std::string text = std::string(kStatusPrefix) + status_text;
    if (auto s = backend.set_status_text(text); !s) return s;
    model.status_text = std::move(text);

    const bool connect = daemon_ok && !connected;
    if (auto s = backend.set_connect_enabled(connect); !s) return s;
    model.connect_enabled = connect;

    const bool disconnect = daemon_ok && connected;
    if (auto s = backend.set_disconnect_enabled(disconnect); !s) return s;
    model.disconnect_enabled = disconnect;
    return {};
  });
}

void handle_tray_menu(Platform& platform, std::string_view id) {
  if (id == "connect" || id == "disconnect") {
    platform.show_main_window();
    if (platform.main_window_exists()) platform.emit(kTrayActionEvent, json(std::string(id)));
  } else if (id == "open") {
    platform.show_main_window();
  } else if (id == "quit") {
    platform.quit(0);
  }
}

}  // namespace tvl
