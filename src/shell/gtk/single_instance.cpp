#include "shell/gtk/single_instance.h"

#include <cstdio>

#include "common/app_paths.h"
#include "shell/replaced_instance.h"

namespace tvl::gtk {

namespace {

// The old owner vanished between the name check and the hand-over call.
bool owner_vanished(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// The owner of `name` on the bus: its process id, or 0 when none (or the bus cannot tell).
guint32 owner_pid(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  guint32 pid = 0;
  if (reply) g_variant_get(reply, "(u)", &pid);
  return pid;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

constexpr auto kEndGrace = std::chrono::milliseconds(3000);
constexpr int kAttempts = 50;
constexpr gulong kPauseMicros = 100 * 1000;  // 5 s in all: an exit takes far less

}  // namespace

bool register_single_instance(GApplication* application, GError** error) {
  for (int attempt = 1;; ++attempt) {
    GError* failure = nullptr;
    if (g_application_register(application, nullptr, &failure)) return true;
    if (attempt == kAttempts || !owner_vanished(failure)) {
      g_propagate_error(error, failure);
      return false;
    }
    g_error_free(failure);
    g_usleep(kPauseMicros);
  }
}

void end_replaced_instance(GDBusConnection* bus, const char* app_id) {
  guint32 pid = owner_pid(bus, app_id);
  auto exe = current_exe();
  if (!pid || !exe) return;
  auto ended = shell::end_if_replaced(static_cast<pid_t>(pid), *exe, kEndGrace);
  if (!ended) {
    std::fprintf(stderr, "tavelune: the running instance of an earlier version did not end (%s)\n",
                 ended.error().c_str());
    return;
  }
  if (!*ended) return;
  // Its connection closes with the process; the bus may take a moment to release the name.
  for (int i = 0; i < kAttempts && name_has_owner(bus, app_id); ++i) g_usleep(kPauseMicros);
}

}  // namespace tvl::gtk
