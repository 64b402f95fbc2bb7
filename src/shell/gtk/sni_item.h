#pragma once
// The tray dot as a StatusNotifierItem of our own on the session bus: a name of the form hosts
// expect (org.kde.StatusNotifierItem-<pid>-1), the item at /StatusNotifierItem, registered with
// every watcher that appears. Our own rather than a library's because the dot needs what the
// Debian 12 libraries leave out: a tooltip, Activate (a left click on LXQt), and no X11-only
// fallback icon that trips GTK criticals on Wayland. All calls and callbacks on the UI thread.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvl::gtk {

inline constexpr const char* kSniPath = "/StatusNotifierItem";

class SniItem {
 public:
  struct Callbacks {
    std::function<void()> activate;                // a left click on hosts that send Activate
    std::function<void(const std::string&)> token;  // an XDG activation token sent before it
    std::function<void(bool)> registered;          // a watcher took the item, or none has it
    // Something that read the item is on the bus (a host drawing it), or the last one left.
    std::function<void(bool)> drawn;
  };

  // id: the item's Id; title: the name hosts show for it; menu_path: its dbusmenu object.
  SniItem(std::string id, std::string title, std::string menu_path, Callbacks callbacks);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // file: the image by name (hosts that read files); rgba: the same pixels, straight RGBA.
  void set_icon(const std::string& file, const std::vector<uint8_t>& rgba, int size);
  void set_tooltip(const std::string& text);
  void set_active(bool active);

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* iface,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_get(GDBusConnection*, const char* sender, const char* path,
                          const char* iface, const char* property, GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const char* sender, const char* path,
                                const char* iface, const char* signal, GVariant* params,
                                gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_reader_vanished(GDBusConnection*, const char* name, gpointer self);
  void note_reader(const char* sender);
  void try_register();
  bool names_us(const std::string& item) const;
  void forget_watcher();
  void signal(const char* name, GVariant* params = nullptr);
  void report(bool registered);
  GVariant* pixmaps() const;

  std::string id_;
  std::string title_;
  std::string menu_path_;
  Callbacks callbacks_;
  std::string bus_name_;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint own_ = 0;
  guint watch_ = 0;
  guint watcher_signals_ = 0;
  guint retry_ = 0;        // the timer that registers again after a host dropped the item
  int retries_left_ = 0;
  bool name_owned_ = false;
  bool watcher_up_ = false;
  GCancellable* cancellable_ = nullptr;
  int reported_ = -1;
  // Peers that read the item's properties, each watched until it leaves the bus. A watcher's
  // IsStatusNotifierHostRegistered can say yes with no host drawing anything (kded5 without
  // plasmashell); a host reads the item to draw it, and its leaving (a crash) is seen here.
  std::map<std::string, guint> readers_;

  std::string icon_file_;
  std::vector<uint8_t> argb_;  // network byte order, as the item's pixmaps travel
  int icon_size_ = 0;
  std::string tooltip_;
  bool active_ = true;
};

}  // namespace tvl::gtk
