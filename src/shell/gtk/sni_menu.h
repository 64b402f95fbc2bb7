#pragma once
// The tray menu on the session bus (com.canonical.dbusmenu), built from kTrayMenu, for the
// StatusNotifier host to draw. UI thread only.
#include <functional>
#include <map>
#include <string>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tvl::gtk {

inline constexpr const char* kSniMenuPath = "/StatusNotifierItem/Menu";

class SniMenu {
 public:
  // on_choice(id) for each chosen item.
  explicit SniMenu(std::function<void(const std::string&)> on_choice);
  ~SniMenu();
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;

  void set_label(const std::string& id, const std::string& text);
  void set_enabled(const std::string& id, bool enabled);

 private:
  static void on_activated(DbusmenuMenuitem* item, unsigned timestamp, void* self);

  std::function<void(const std::string&)> on_choice_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::map<std::string, DbusmenuMenuitem*> items_;
};

}  // namespace tvl::gtk
