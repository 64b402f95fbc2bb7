/* An instance of the app caught while it exits: owns the app's name on the session bus, prints
 * "ready", and ends without answering the first call it receives, as a quitting app does when a
 * new launch tries to hand over to it. */
#include <gio/gio.h>
#include <stdio.h>
#include <unistd.h>

static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                gpointer u) {
  (void)bus; (void)u;
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") != 0) {
    _exit(0);
  }
  return message;
}

static void on_name(GDBusConnection* bus, const char* name, gpointer u) {
  (void)bus; (void)name; (void)u;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection* bus, const char* name, gpointer u) {
  (void)bus; (void)u;
  fprintf(stderr, "could not own %s\n", name);
  _exit(1);
}

int main(void) {
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, on_message, NULL, NULL);
  g_bus_own_name_on_connection(bus, "ink.tavelune.app", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_name, on_lost, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
