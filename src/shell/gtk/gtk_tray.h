#pragma once
// The menu-bar dot on Ayatana AppIndicator. Every GTK call runs on the UI thread; a worker's call
// is queued there and waited for.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/g_owned.h"
#include "shell/ui_thread.h"
#include "shell/platform.h"
#include "tray/tray_items.h"

typedef struct _AppIndicator AppIndicator;

namespace tvl::gtk {

// UI thread: whether a StatusNotifier host holds the dot, each time the indicator learns it
// (the first report comes soon after creation; a host may come and go later).
using TrayHostListener = std::function<void(bool host_present)>;

class GtkTrayBackend : public TrayBackend {
 public:
  // UI thread. Creates the items, the menu and the indicator with the grey dot; menu choices go
  // to handle_tray_menu on platform, host reports to on_host.
  static Result<std::unique_ptr<GtkTrayBackend>> create(
      Platform& platform, TrayHostListener on_host);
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
  TrayHostListener on_host_;
  // The indicator goes first (declared last): it holds the menu.
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<AppIndicator> indicator_;
  std::map<std::string, GtkWidget*> items_;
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
    Platform& platform, TrayHostListener on_host);

}  // namespace tvl::gtk
