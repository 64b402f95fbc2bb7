#pragma once
// The seam between the app's own decisions and a platform backend (the GTK window and tray, or
// serve mode). Logic above it is testable without a display.
#include <string>

#include "common/command_result.h"

namespace tvl {

class Platform {
 public:
  virtual ~Platform() = default;
  // Show, un-minimise and focus the main window; each failure is ignored. No window: nothing.
  virtual void show_main_window() = 0;
  virtual bool main_window_exists() = 0;
  // Sends an event to the page; a failure is ignored.
  virtual void emit(const std::string& event, const json& payload) = 0;
  // Ends the application with this status, without clean-up.
  virtual void quit(int status) = 0;
};

}  // namespace tvl
