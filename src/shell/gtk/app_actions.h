#pragma once
// The application's exported actions, which desktops call from outside the tray: GNOME's Quit
// (top bar, dash, app grid) activates app.quit; "tavelune --quit" asks a running instance the
// same. Each goes through the tray menu's own path (handle_tray_menu).
#include <gio/gio.h>

#include "shell/platform.h"

namespace tvl::gtk {

inline constexpr const char* kQuitFlag = "--quit";

// Adds "quit" and "show-window" to the application's action group (exported on the bus).
void add_app_actions(GApplication* application, Platform* platform);

// For a launch with --quit: asks the running instance on the bus to quit. Returns the process
// status: 0 when asked or when none runs.
int ask_running_instance_to_quit(GApplication* application);

}  // namespace tvl::gtk
