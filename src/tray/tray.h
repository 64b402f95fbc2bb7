#pragma once
// The status dot, the tray menu as data, and the two entry points shared by every backend:
// update_tray (the panel pushes its derived status) and handle_tray_menu (a menu choice).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_result.h"
#include "shell/platform.h"
#include "tray/tray_items.h"

namespace tvl {

inline constexpr int kDotSize = 36;
inline constexpr const char* kTrayId = "main-tray";
// The name hosts show for the dot (its tooltip title, tray settings lists).
inline constexpr const char* kTrayTitle = "Tavelune";
inline constexpr const char* kTrayActionEvent = "tray-action";
inline constexpr const char* kStatusPrefix = "状态：";

// 36×36 straight RGBA, rows top to bottom: a disc in the key's colour (grey for unknown keys).
std::vector<uint8_t> dot_icon(std::string_view key);

struct TrayMenuEntry {
  std::string_view id;    // empty for a separator
  std::string_view text;
  bool enabled;           // at creation
  bool is_separator() const { return id.empty(); }
};

// The menu in display order.
inline constexpr std::array<TrayMenuEntry, 7> kTrayMenu = {{
    {"status", "状态：未连接", false},
    {"", "", false},
    {"connect", "连接", true},
    {"disconnect", "断开", false},
    {"", "", false},
    {"open", "打开主面板", true},
    {"quit", "退出", true},
}};

// Applies the panel's status under the TrayItems lock, stopping at the first failing step; the
// steps before it stay applied (and recorded in the model).
Result<void> update_tray(TrayItems& items, const std::string& state,
                         const std::string& status_text, bool connected, bool daemon_ok);

// A menu choice, on the UI thread. Connect and disconnect are handed to the page.
void handle_tray_menu(Platform& platform, std::string_view id);

}  // namespace tvl
