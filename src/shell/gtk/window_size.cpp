#include "shell/gtk/window_size.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "shell/window_fit.h"

namespace tvl::gtk {
namespace {

using shell::WindowSize;

constexpr const char* kGroup = "window";
constexpr guint kSaveDelayMs = 1000;  // a drag sends many sizes; the last one is kept
constexpr GdkWindowState kNotTheUsersSize = GdkWindowState(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
    GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
    GDK_WINDOW_STATE_LEFT_TILED);

struct Keeper {
  WindowSize last;  // the size the window started with, then the last one written
  guint timer = 0;
};

std::string state_file() {
  g_autofree char* path =
      g_build_filename(g_get_user_config_dir(), "tavelune", "window.ini", nullptr);
  return path;
}

std::optional<WindowSize> read_saved() {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_file(file, state_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  g_autoptr(GError) error = nullptr;
  WindowSize size;
  size.width = g_key_file_get_integer(file, kGroup, "width", &error);
  if (!error) size.height = g_key_file_get_integer(file, kGroup, "height", &error);
  if (error) return std::nullopt;  // not ours to repair: the default size, rewritten on a resize
  return size;
}

void save(WindowSize size) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_key_file_set_integer(file, kGroup, "width", size.width);
  g_key_file_set_integer(file, kGroup, "height", size.height);
  const std::string path = state_file();
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  g_autoptr(GError) error = nullptr;
  // g_key_file_save_to_file writes a temporary file and renames it over the old one.
  if (g_mkdir_with_parents(folder, 0700) != 0 ||
      !g_key_file_save_to_file(file, path.c_str(), &error)) {
    std::fprintf(stderr, "tavelune: could not keep the window size in %s (%s)\n", path.c_str(),
                 error ? error->message : g_strerror(errno));
  }
}

gboolean save_now(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  auto* keeper = static_cast<Keeper*>(g_object_get_data(G_OBJECT(window), "tavelune-size"));
  keeper->timer = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(window)) ||
      (gdk_window_get_state(gdk) & kNotTheUsersSize)) {
    return G_SOURCE_REMOVE;
  }
  WindowSize now;
  gtk_window_get_size(window, &now.width, &now.height);
  if (now == keeper->last) return G_SOURCE_REMOVE;
  keeper->last = now;
  save(now);
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  auto* keeper = static_cast<Keeper*>(g_object_get_data(G_OBJECT(widget), "tavelune-size"));
  if (keeper->timer) g_source_remove(keeper->timer);
  keeper->timer = g_timeout_add(kSaveDelayMs, save_now, widget);
  return FALSE;
}

}  // namespace

void fit_window_to_screen(GtkWindow* window, const shell::WindowDefinition& d) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // The window opens on the primary monitor, or the only one; Wayland names no primary.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  GdkRectangle geometry{}, workarea{};
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
  }
  const auto saved = read_saved();
  const shell::WindowFit fit = shell::fit_window(d, {geometry.width, geometry.height},
                                                 {workarea.width, workarea.height}, saved);
  gtk_window_set_default_size(window, fit.size.width, fit.size.height);
  GdkGeometry hints{};
  hints.min_width = fit.minimum.width;
  hints.min_height = fit.minimum.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  // Only a size the user gives it is written: one clamped to a smaller screen keeps the file.
  auto* keeper = new Keeper{fit.size};
  g_object_set_data_full(G_OBJECT(window), "tavelune-size", keeper, [](gpointer k) {
    auto* keeper = static_cast<Keeper*>(k);
    if (keeper->timer) g_source_remove(keeper->timer);
    delete keeper;
  });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
}

}  // namespace tvl::gtk
