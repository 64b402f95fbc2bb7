#include "shell/gtk/app_actions.h"

#include <cstdio>

#include "tray/tray.h"

namespace tvl::gtk {
namespace {

void on_activate(GSimpleAction* action, GVariant*, gpointer menu_id) {
  auto* platform = static_cast<Platform*>(g_object_get_data(G_OBJECT(action), "platform"));
  if (platform) handle_tray_menu(*platform, static_cast<const char*>(menu_id));
}

// menu_id: the tray menu item whose path the action takes (a static string).
void add(GApplication* application, const char* name, Platform* platform, const char* menu_id) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_object_set_data(G_OBJECT(action), "platform", platform);
  g_signal_connect(action, "activate", G_CALLBACK(on_activate), const_cast<char*>(menu_id));
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);
}

}  // namespace

void add_app_actions(GApplication* application, Platform* platform) {
  add(application, "quit", platform, "quit");
  add(application, "show-window", platform, "open");
}

int ask_running_instance_to_quit(GApplication* application) {
  if (!g_application_get_is_remote(application)) return 0;  // nothing runs: nothing to quit
  g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr);
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_flush_sync(bus, nullptr, &error)) {
      std::fprintf(stderr, "tavelune: could not ask the running app to quit: %s\n",
                   error->message);
      return 1;
    }
  }
  return 0;
}

}  // namespace tvl::gtk
