#pragma once
// The window's first size on its monitor (shell/window_fit.h), and the size the user gives it,
// kept in $XDG_CONFIG_HOME/tavelune/window.ini for the next start. UI thread only.
#include <gtk/gtk.h>

#include "shell/description.h"

namespace tvl::gtk {

// Before the window is first shown: sets its default and minimum size, and from then on keeps
// what the user resizes it to (not maximised, full-screen or tiled sizes).
void fit_window_to_screen(GtkWindow* window, const shell::WindowDefinition& definition);

}  // namespace tvl::gtk
