#include "shell/gtk/single_instance.h"

namespace tvl::gtk {

namespace {

// The old owner vanished between the name check and the hand-over call.
bool owner_vanished(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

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

}  // namespace tvl::gtk
