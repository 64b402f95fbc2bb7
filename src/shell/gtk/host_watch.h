#pragma once
// Watches the session bus for a StatusNotifier host: the org.kde.StatusNotifierWatcher name and
// whether a host has registered with it. Everything runs on the UI thread's main context; no call
// waits for an answer.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace tvl::gtk {

class HostWatch {
 public:
  // on_change(host_present) on the UI thread: once soon after start, then on each change.
  explicit HostWatch(std::function<void(bool)> on_change);
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

 private:
  static void on_appeared(GDBusConnection* bus, const char* name, const char* owner,
                          gpointer self);
  static void on_vanished(GDBusConnection* bus, const char* name, gpointer self);
  static void on_signal(GDBusConnection* bus, const char* sender, const char* path,
                        const char* iface, const char* signal, GVariant* params, gpointer self);
  static void on_property(GObject* source, GAsyncResult* result, gpointer self);
  void ask_property();
  void set(bool present);
  void unsubscribe();

  std::function<void(bool)> on_change_;
  guint watch_ = 0;
  guint subscription_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string owner_;
  GCancellable* cancellable_ = nullptr;
  int reported_ = -1;  // -1 nothing yet, else the last report
};

}  // namespace tvl::gtk
