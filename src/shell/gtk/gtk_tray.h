#pragma once
// The menu-bar dot: a StatusNotifierItem with its dbusmenu (sni_item.h, sni_menu.h). Every call
// runs on the UI thread; a worker's call is queued there and waited for.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/sni_item.h"
#include "shell/gtk/sni_menu.h"
#include "shell/ui_thread.h"
#include "shell/platform.h"
#include "tray/tray_items.h"

namespace tvl::gtk {

// UI thread: whether a StatusNotifier watcher holds the dot, each time the item learns it (the
// first report comes soon after creation; a watcher may come and go later).
using TrayHostListener = std::function<void(bool host_present)>;
// UI thread: whether something that read the dot (a host drawing it) is still on the bus.
using TrayDrawnListener = std::function<void(bool drawn)>;
// UI thread: an XDG activation token a host handed over before it activates the item.
using TrayTokenListener = std::function<void(const std::string& token)>;

class GtkTrayBackend : public TrayBackend {
 public:
  // UI thread. Creates the menu and the item with the grey dot; menu choices and a left click
  // (as 打开主面板) go to handle_tray_menu on platform, host reports to on_host and on_drawn.
  static Result<std::unique_ptr<GtkTrayBackend>> create(
      Platform& platform, TrayHostListener on_host, TrayDrawnListener on_drawn,
      TrayTokenListener on_token);
  ~GtkTrayBackend() override;

  Result<void> set_icon(const std::string& state, const std::vector<uint8_t>& rgba) override;
  Result<void> set_status_text(const std::string& text) override;
  Result<void> set_connect_enabled(bool enabled) override;
  Result<void> set_disconnect_enabled(bool enabled) override;
  Result<void> set_visible(bool visible) override;

  shell::UiCallQueue& queue() { return queue_; }

 private:
  GtkTrayBackend() = default;
  Result<void> on_ui(const std::function<Result<void>()>& fn);
  Result<void> write_and_set_icon(const std::vector<uint8_t>& rgba);

  Platform* platform_ = nullptr;
  std::unique_ptr<SniMenu> menu_;
  std::unique_ptr<SniItem> item_;
  std::string folder_;
  std::string icon_path_;
  // What is on screen: the panel sends its status every few seconds, mostly unchanged, and each
  // new image or label makes the tray host redraw.
  std::vector<uint8_t> icon_rgba_;
  std::string status_label_;
  unsigned serial_ = 0;
  shell::UiCallQueue queue_;
};

// The TrayItems value for the GTK tray, with the lock's contention hook wired to the queue.
Result<std::shared_ptr<TrayItems>> make_gtk_tray_items(
    Platform& platform, TrayHostListener on_host, TrayDrawnListener on_drawn,
    TrayTokenListener on_token);

}  // namespace tvl::gtk
