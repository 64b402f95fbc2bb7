/* A stand-in StatusNotifierWatcher with a host registered, as a desktop panel with a tray
 * provides it: owns org.kde.StatusNotifierWatcher on the session bus, accepts item and host
 * registrations, and prints "ready" once the name is ours and "item SERVICE" per registration.
 * With --no-host it starts as a bare watcher daemon does, without a host, until SIGUSR1 registers
 * one: a host arriving on a running watcher, which a panel owning its own watcher never shows.
 * SIGUSR2 drops every item, as a host does that failed to set one up, and prints "dropped". */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

static const char kXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

static GPtrArray* items;
static gboolean host = TRUE;
static GDBusConnection* conn;

static void on_call(GDBusConnection* bus, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* call, gpointer u) {
  (void)path; (void)u;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = NULL;
    g_variant_get(params, "(&s)", &service);
    /* Items register an object path or a bus name; either way the sender owns it. */
    char* id = service[0] == '/' ? g_strconcat(sender, service, NULL) : g_strdup(service);
    g_ptr_array_add(items, id);
    printf("item %s\n", id);
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", iface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", id), NULL);
  }
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant* on_get(GDBusConnection* bus, const char* sender, const char* path,
                        const char* iface, const char* prop, GError** error, gpointer u) {
  (void)bus; (void)sender; (void)path; (void)iface; (void)error; (void)u;
  if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host);
  if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&b, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection* bus, const char* name, gpointer u) {
  (void)name; (void)u;
  conn = bus;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable,
                                    NULL, NULL, NULL);
  g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection* bus, const char* name, gpointer u) {
  (void)bus; (void)name; (void)u;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection* bus, const char* name, gpointer loop) {
  (void)bus;
  fprintf(stderr, "sni_watcher: could not own %s\n", name);
  g_main_loop_quit(loop);
}

static gboolean on_host(gpointer u) {
  (void)u;
  host = TRUE;
  if (conn) {
    g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                  NULL, NULL);
  }
  printf("host\n");
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static gboolean on_drop(gpointer u) {
  (void)u;
  for (guint i = 0; conn && i < items->len; ++i) {
    g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemUnregistered",
                                  g_variant_new("(s)", (const char*)g_ptr_array_index(items, i)),
                                  NULL);
  }
  g_ptr_array_set_size(items, 0);
  printf("dropped\n");
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static gboolean on_signal(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc > 1 && g_strcmp0(argv[1], "--no-host") == 0) host = FALSE;
  items = g_ptr_array_new_with_free_func(g_free);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_unix_signal_add(SIGUSR1, on_host, NULL);
  g_unix_signal_add(SIGUSR2, on_drop, NULL);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_lost,
                               loop, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_ptr_array_unref(items);
  return 0;
}
