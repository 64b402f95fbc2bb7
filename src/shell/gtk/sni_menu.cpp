#include "shell/gtk/sni_menu.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "tray/status_notifier.h"
#include "tray/tray.h"

namespace tvl::gtk {

namespace {
constexpr const char* kIdKey = "tavelune-id";
}  // namespace

SniMenu::SniMenu(std::function<void(const std::string&)> on_choice)
    : on_choice_(std::move(on_choice)) {
  server_ = dbusmenu_server_new(kSniMenuPath);
  root_ = dbusmenu_menuitem_new();
  for (const auto& entry : kTrayMenu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.is_separator()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      std::string id(entry.id);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     dbusmenu_label(std::string(entry.text)).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                       this);
      items_[id] = item;
    }
    dbusmenu_menuitem_child_append(root_, item);
    g_object_unref(item);  // the root holds it
  }
  dbusmenu_server_set_root(server_, root_);
}

SniMenu::~SniMenu() {
  for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
  g_clear_object(&server_);
  g_clear_object(&root_);
}

void SniMenu::on_activated(DbusmenuMenuitem* item, unsigned, void* self) {
  auto* menu = static_cast<SniMenu*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id && menu->on_choice_) menu->on_choice_(id);
}

void SniMenu::set_label(const std::string& id, const std::string& text) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL,
                                 dbusmenu_label(text).c_str());
}

void SniMenu::set_enabled(const std::string& id, bool enabled) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  dbusmenu_menuitem_property_set_bool(it->second, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
}

}  // namespace tvl::gtk
