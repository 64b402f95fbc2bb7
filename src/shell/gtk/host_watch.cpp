#include "shell/gtk/host_watch.h"

namespace tvl::gtk {
namespace {
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
}  // namespace

HostWatch::HostWatch(std::function<void(bool)> on_change) : on_change_(std::move(on_change)) {
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                            on_appeared, on_vanished, this, nullptr);
}

HostWatch::~HostWatch() {
  unsubscribe();
  if (watch_) g_bus_unwatch_name(watch_);
}

void HostWatch::unsubscribe() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
  }
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = 0;
  g_clear_object(&bus_);
  owner_.clear();
}

void HostWatch::on_appeared(GDBusConnection* bus, const char*, const char* owner, gpointer self) {
  auto* w = static_cast<HostWatch*>(self);
  w->unsubscribe();
  w->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  w->owner_ = owner;
  // Hosts come and go on a running watcher. Subscribed before the property is read (the bus keeps
  // their order), so a host registering in between is not missed. Watchers tell it by their own
  // signals, some (Xfce's) only by PropertiesChanged: any of them means ask again.
  w->subscription_ = g_dbus_connection_signal_subscribe(
      bus, owner, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
      self, nullptr);
  w->ask_property();
}

void HostWatch::on_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* w = static_cast<HostWatch*>(self);
  w->unsubscribe();
  w->set(false);
}

void HostWatch::on_signal(GDBusConnection*, const char*, const char*, const char*,
                          const char* signal, GVariant*, gpointer self) {
  auto* w = static_cast<HostWatch*>(self);
  std::string s = signal;
  if (s == "StatusNotifierHostRegistered") {
    w->set(true);
  } else if (s == "StatusNotifierHostUnregistered" || s == "PropertiesChanged") {
    w->ask_property();  // another host may still be there
  }
}

void HostWatch::ask_property() {
  if (!bus_) return;
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
  }
  cancellable_ = g_cancellable_new();
  g_dbus_connection_call(bus_, owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcherIface,
                                              "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
                         on_property, this);
}

void HostWatch::on_property(GObject* source, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Cancelled: the watch moved on (or is gone) and `self` may be too.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // A watcher that cannot say has no host we can count on.
    if (!cancelled) static_cast<HostWatch*>(self)->set(false);
    return;
  }
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool present =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  static_cast<HostWatch*>(self)->set(present);
}

void HostWatch::set(bool present) {
  if (reported_ == static_cast<int>(present)) return;
  reported_ = present;
  if (on_change_) on_change_(present);
}

}  // namespace tvl::gtk
