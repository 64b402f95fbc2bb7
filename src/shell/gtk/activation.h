#pragma once
// Bringing the window forward with the launcher's proof of a user action, so focus-stealing
// prevention lets it through: the startup id's time on X11, the XDG activation token on Wayland.
#include <gtk/gtk.h>

#include <string>

namespace tvl::gtk {

// Before GTK starts: a Wayland launcher's XDG_ACTIVATION_TOKEN becomes the startup id GTK reads.
void adopt_activation_token();

// A token a tray host handed over for the next presentation (Wayland).
void set_pending_activation_token(const std::string& token);

// Shows, un-minimises and raises the window, with the current activation's id or token.
void present_window(GtkWindow* window);

}  // namespace tvl::gtk
