/* A stand-in StatusNotifierWatcher with a host registered, as a desktop panel with a tray
 * provides it: owns org.kde.StatusNotifierWatcher on the session bus, accepts item and host
 * registrations, reads each item's properties as the panel's host does to draw it ("read ITEM"),
 * and prints "ready" once the name is ours and "item SERVICE" per registration.
 * With --no-host it starts as a bare watcher daemon does, without a host, until SIGUSR1 registers
 * one: a host arriving on a running watcher, which a panel owning its own watcher never shows.
 * With --kded it answers as KDE's kded5 does without plasmashell: a host registered, yet nothing
 * reads the items. SIGUSR2 drops every item, as a host does that failed to set one up, and prints
 * "dropped".
 * With --host it is no watcher but a host on its own (plasmashell beside kded5): it registers with
 * the watcher and reads every item there and every later one; killing it is a panel crashing. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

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
static gboolean reads = TRUE; /* the host reads the items it draws */
static GDBusConnection* conn;

static void on_read(GObject* source, GAsyncResult* result, gpointer id) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, NULL);
  if (reply) {
    printf("read %s\n", (const char*)id);
    fflush(stdout);
    g_variant_unref(reply);
  }
  g_free(id);
}

/* ITEM: a bus name (the item at /StatusNotifierItem) or a name followed by the object path. */
static void read_item(GDBusConnection* bus, const char* item) {
  const char* slash = strchr(item, '/');
  char* service = slash ? g_strndup(item, (gsize)(slash - item)) : g_strdup(item);
  g_dbus_connection_call(bus, service, slash ? slash : "/StatusNotifierItem",
                         "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"), NULL,
                         G_DBUS_CALL_FLAGS_NONE, 5000, NULL, on_read, g_strdup(item));
  g_free(service);
}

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
    if (host && reads) read_item(bus, id);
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
  for (guint i = 0; conn && reads && i < items->len; ++i) {
    read_item(conn, g_ptr_array_index(items, i));
  }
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

/* --host: a host of its own, reading what the watcher lists and whatever registers later. */
static void on_item_registered(GDBusConnection* bus, const char* sender, const char* path,
                               const char* iface, const char* signal, GVariant* params,
                               gpointer u) {
  (void)sender; (void)path; (void)iface; (void)signal; (void)u;
  const char* item = NULL;
  g_variant_get(params, "(&s)", &item);
  read_item(bus, item);
}

static int run_host(GMainLoop* loop) {
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  char* name = g_strdup_printf("org.kde.StatusNotifierHost-%d", (int)getpid());
  guint owner = g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE, NULL, NULL,
                                             NULL, NULL);
  g_dbus_connection_signal_subscribe(bus, NULL, "org.kde.StatusNotifierWatcher",
                                     "StatusNotifierItemRegistered", "/StatusNotifierWatcher", NULL,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_item_registered, NULL, NULL);
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost", g_variant_new("(s)", name),
      NULL, G_DBUS_CALL_FLAGS_NONE, 5000, NULL, NULL);
  if (r) g_variant_unref(r);
  r = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL, NULL);
  if (r) {
    GVariant* list = NULL;
    g_variant_get(r, "(v)", &list);
    GVariantIter it;
    const char* item = NULL;
    g_variant_iter_init(&it, list);
    while (g_variant_iter_next(&it, "&s", &item)) read_item(bus, item);
    g_variant_unref(list);
    g_variant_unref(r);
  }
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_free(name);
  g_object_unref(bus);
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (g_strcmp0(mode, "--no-host") == 0) host = FALSE;
  if (g_strcmp0(mode, "--kded") == 0) reads = FALSE;
  items = g_ptr_array_new_with_free_func(g_free);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_unix_signal_add(SIGUSR1, on_host, NULL);
  g_unix_signal_add(SIGUSR2, on_drop, NULL);
  if (g_strcmp0(mode, "--host") == 0) return run_host(loop);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_lost,
                               loop, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_ptr_array_unref(items);
  return 0;
}
