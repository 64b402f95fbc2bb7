#include "shell/gtk/sni_item.h"

#include <unistd.h>

#include "tray/status_notifier.h"

namespace tvl::gtk {
namespace {

constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A host may drop an item it failed to set up (GNOME's AppIndicator extension, when its first
// read of the item's properties comes back short): registering again usually takes. Bounded, for
// a host that drops it every time; the window then shows as without a host.
constexpr int kRegisterRetries = 3;
constexpr guint kRetryDelaySeconds = 1;

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

SniItem::SniItem(std::string id, std::string title, std::string menu_path, Callbacks callbacks)
    : id_(std::move(id)),
      title_(std::move(title)),
      menu_path_(std::move(menu_path)),
      callbacks_(std::move(callbacks)) {
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  g_autoptr(GError) error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    report(false);  // no session bus: no host can hold the dot
    return;
  }
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, kSniPath, node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  own_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                      on_name_acquired, nullptr, this, nullptr);
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

SniItem::~SniItem() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
  }
  forget_watcher();
  for (const auto& [name, id] : readers_) g_bus_unwatch_name(id);
  if (watch_) g_bus_unwatch_name(watch_);
  if (own_) g_bus_unown_name(own_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  g_clear_object(&bus_);
}

void SniItem::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->name_owned_ = true;
  item->try_register();
}

void SniItem::on_watcher_appeared(GDBusConnection* bus, const char*, const char* owner,
                                  gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->forget_watcher();
  item->watcher_up_ = true;
  item->retries_left_ = kRegisterRetries;
  item->watcher_signals_ = g_dbus_connection_signal_subscribe(
      bus, owner, kWatcherName, "StatusNotifierItemUnregistered", kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, self, nullptr);
  item->try_register();
}

void SniItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->forget_watcher();
  item->watcher_up_ = false;
  item->report(false);
}

void SniItem::forget_watcher() {
  if (watcher_signals_) g_dbus_connection_signal_unsubscribe(bus_, watcher_signals_);
  watcher_signals_ = 0;
  if (retry_) g_source_remove(retry_);
  retry_ = 0;
}

// Watchers name an item by what it registered (our bus name), some by owner and path.
bool SniItem::names_us(const std::string& item) const {
  const char* unique = bus_ ? g_dbus_connection_get_unique_name(bus_) : nullptr;
  auto starts = [&item](const std::string& prefix) {
    return !prefix.empty() && item.compare(0, prefix.size(), prefix) == 0 &&
           (item.size() == prefix.size() || item[prefix.size()] == '/');
  };
  return starts(bus_name_) || (unique && starts(unique));
}

void SniItem::on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant* params, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
  const char* name = nullptr;
  g_variant_get(params, "(&s)", &name);
  if (!item->names_us(name)) return;
  item->report(false);
  if (item->retry_ || item->retries_left_ <= 0) return;
  --item->retries_left_;
  item->retry_ = g_timeout_add_seconds(kRetryDelaySeconds, +[](gpointer self) -> gboolean {
    auto* again = static_cast<SniItem*>(self);
    again->retry_ = 0;
    again->try_register();
    return G_SOURCE_REMOVE;
  }, item);
}

// A watcher takes the item by its bus name, the one form every host reads (some mistake an
// object path for a name).
void SniItem::try_register() {
  if (!name_owned_ || !watcher_up_) return;
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_clear_object(&cancellable_);
  }
  cancellable_ = g_cancellable_new();
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_, on_registered,
                         this);
}

void SniItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // self may be gone
  static_cast<SniItem*>(self)->report(reply != nullptr);
}

void SniItem::report(bool registered) {
  if (reported_ == static_cast<int>(registered)) return;
  reported_ = registered;
  if (callbacks_.registered) callbacks_.registered(registered);
}

void SniItem::note_reader(const char* sender) {
  if (!sender || readers_.count(sender)) return;
  const char* self_name = g_dbus_connection_get_unique_name(bus_);
  if (self_name && std::string(sender) == self_name) return;
  // A unique name already gone is reported vanished at once.
  readers_[sender] = g_bus_watch_name_on_connection(bus_, sender, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    nullptr, on_reader_vanished, this, nullptr);
  if (readers_.size() == 1 && callbacks_.drawn) callbacks_.drawn(true);
}

void SniItem::on_reader_vanished(GDBusConnection*, const char* name, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  auto it = item->readers_.find(name);
  if (it == item->readers_.end()) return;
  g_bus_unwatch_name(it->second);
  item->readers_.erase(it);
  if (item->readers_.empty() && item->callbacks_.drawn) item->callbacks_.drawn(false);
}

void SniItem::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string m = method;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (m == "Activate") {
    if (item->callbacks_.activate) item->callbacks_.activate();
  } else if (m == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    g_variant_get(params, "(&s)", &token);
    if (item->callbacks_.token && token) item->callbacks_.token(token);
  }
  // ContextMenu, SecondaryActivate, Scroll: the menu is on the bus for the host to draw.
}

GVariant* SniItem::pixmaps() const {
  if (argb_.empty()) return empty_pixmaps();
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", icon_size_, icon_size_, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

GVariant* SniItem::on_get(GDBusConnection*, const char* sender, const char*, const char*,
                          const char* property, GError** error, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->note_reader(sender);
  std::string p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(item->id_.c_str());
  if (p == "Title") return g_variant_new_string(item->title_.c_str());
  if (p == "Status") return g_variant_new_string(item->active_ ? "Active" : "Passive");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string(item->icon_file_.c_str());
  if (p == "IconPixmap") return item->pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), item->title_.c_str(),
                         item->tooltip_.c_str());
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);  // a left click opens the menu
  if (p == "Menu") return g_variant_new_object_path(item->menu_path_.c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void SniItem::signal(const char* name, GVariant* params) {
  if (!bus_) {
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  g_dbus_connection_emit_signal(bus_, nullptr, kSniPath, kItemIface, name, params, nullptr);
}

void SniItem::set_icon(const std::string& file, const std::vector<uint8_t>& rgba, int size) {
  icon_file_ = file;
  argb_ = rgba_to_network_argb(rgba);
  icon_size_ = size;
  signal("NewIcon");
}

void SniItem::set_tooltip(const std::string& text) {
  if (text == tooltip_) return;
  tooltip_ = text;
  signal("NewToolTip");
}

void SniItem::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  signal("NewStatus", g_variant_new("(s)", active ? "Active" : "Passive"));
}

}  // namespace tvl::gtk
