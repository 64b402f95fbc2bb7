#include "shell/gtk/activation.h"

#include <cstdlib>
#include <string>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "shell/startup_id.h"

namespace tvl::gtk {

void adopt_activation_token() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token && !std::getenv("DESKTOP_STARTUP_ID")) {
    setenv("DESKTOP_STARTUP_ID", token, 1);
  }
  unsetenv("XDG_ACTIVATION_TOKEN");  // not for the browsers and tools we start
}

void set_pending_activation_token(const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display) && !token.empty()) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  }
#else
  (void)token;
#endif
}

void present_window(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // GtkApplication stores each activation's id on the display (the first from the environment).
    const char* stored = gdk_x11_display_get_startup_notification_id(display);
    std::string id_text = stored ? stored : "";
    const char* id = stored ? id_text.c_str() : nullptr;
    auto time = id ? shell::startup_id_time(id) : std::nullopt;
    if (id && *id) gtk_window_set_startup_id(window, id);
    gtk_widget_show(widget);
    gtk_window_deiconify(window);
    // Without a launcher's time (the tray menu, a launch from a terminal) the server's time of
    // now: still a real timestamp, never the 0 that window managers reject as buggy.
    guint32 stamp = time ? *time : gdk_x11_get_server_time(gtk_widget_get_window(widget));
    gtk_window_present_with_time(window, stamp);
    // Used up: a later show from the tray must not borrow this launch's (by then old) time.
    if (id) gdk_x11_display_set_startup_notification_id(display, nullptr);
    return;
  }
#endif
  // Wayland: presenting consumes the display's token, if the launcher or a tray host gave one.
  (void)display;
  gtk_widget_show(widget);
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

}  // namespace tvl::gtk
