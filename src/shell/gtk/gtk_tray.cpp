#include "shell/gtk/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tray/headless_tray.h"
#include "tray/icon_folder.h"
#include "tray/tray.h"

namespace tvl::gtk {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIconPrefix = "dot-";

struct MenuChoice {
  Platform* platform;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<MenuChoice*>(data);
  handle_tray_menu(*choice->platform, choice->id);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); }

}  // namespace

Result<std::unique_ptr<GtkTrayBackend>> GtkTrayBackend::create(
    Platform& platform, TrayHostListener on_host) {
  std::unique_ptr<GtkTrayBackend> tray(new GtkTrayBackend());
  tray->platform_ = &platform;
  tray->on_host_ = std::move(on_host);

  std::string error;
  tray->folder_ = icon_folder(&error);
  if (tray->folder_.empty()) return Unexpected(std::move(error));
  // Dots left behind by an earlier run (the app ends without clean-up).
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tray->folder_, ec)) {
    if (entry.path().filename().string().rfind(kIconPrefix, 0) == 0) fs::remove(entry.path(), ec);
  }

  tray->menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const auto& entry : kTrayMenu) {
    GtkWidget* item;
    if (entry.is_separator()) {
      item = gtk_separator_menu_item_new();
    } else {
      // Plain label: no mnemonics, no markup.
      item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                            new MenuChoice{&platform, std::string(entry.id)}, free_choice,
                            GConnectFlags(0));
      tray->items_[std::string(entry.id)] = item;
      if (std::string_view(entry.id) == "status") tray->status_label_ = entry.text;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), item);
  }

  tray->indicator_.reset(
      app_indicator_new(kTrayId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!tray->indicator_) return Unexpected("could not create the tray icon");
  tray->icon_rgba_ = dot_icon("offline");
  if (auto s = tray->write_and_set_icon(tray->icon_rgba_); !s) return Unexpected(std::move(s).error());
  app_indicator_set_menu(tray->indicator_.get(), GTK_MENU(tray->menu_.get()));
  // Ayatana reports false at once when no StatusNotifierWatcher is on the bus, true when one
  // takes the item, and again on every change. The indicator dies with the backend.
  g_signal_connect(tray->indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     auto* backend = static_cast<GtkTrayBackend*>(self);
                     if (backend->on_host_) backend->on_host_(connected != FALSE);
                   }),
                   tray.get());
  app_indicator_set_status(tray->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

GtkTrayBackend::~GtkTrayBackend() = default;

Result<void> GtkTrayBackend::on_ui(const std::function<Result<void>()>& fn) {
  Result<void> result;
  queue_.run_and_wait([&] { result = fn(); });
  return result;
}

Result<void> GtkTrayBackend::write_and_set_icon(const std::vector<uint8_t>& rgba) {
  if (rgba.size() != static_cast<size_t>(kDotSize) * kDotSize * 4) {
    return Unexpected("dot image has the wrong size");
  }
  g_autoptr(GBytes) bytes = g_bytes_new(rgba.data(), rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                          kDotSize, kDotSize, kDotSize * 4);
  // A new name each time: indicator hosts cache icons by name.
  std::string path = (fs::path(folder_) / (std::string(kIconPrefix) + std::to_string(::getpid()) +
                                          "-" + std::to_string(++serial_) + ".png"))
                         .string();
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
    return Unexpected(error ? error->message : "could not write the tray icon");
  }
  app_indicator_set_icon_full(indicator_.get(), path.c_str(), "");
  if (!icon_path_.empty()) ::unlink(icon_path_.c_str());
  icon_path_ = path;
  return Result<void>{};
}

Result<void> GtkTrayBackend::set_icon(const std::string&, const std::vector<uint8_t>& rgba) {
  return on_ui([&] {
    if (rgba == icon_rgba_ && !icon_path_.empty()) return Result<void>{};
    Result<void> s = write_and_set_icon(rgba);
    if (s) icon_rgba_ = rgba;
    return s;
  });
}

Result<void> GtkTrayBackend::set_status_text(const std::string& text) {
  return on_ui([&] {
    if (text == status_label_) return Result<void>{};
    gtk_menu_item_set_label(GTK_MENU_ITEM(items_.at("status")), text.c_str());
    status_label_ = text;
    return Result<void>{};
  });
}

Result<void> GtkTrayBackend::set_connect_enabled(bool enabled) {
  return on_ui([&] {
    gtk_widget_set_sensitive(items_.at("connect"), enabled);
    return Result<void>{};
  });
}

Result<void> GtkTrayBackend::set_disconnect_enabled(bool enabled) {
  return on_ui([&] {
    gtk_widget_set_sensitive(items_.at("disconnect"), enabled);
    return Result<void>{};
  });
}

Result<void> GtkTrayBackend::set_visible(bool visible) {
  return on_ui([&] {
    app_indicator_set_status(indicator_.get(), visible ? APP_INDICATOR_STATUS_ACTIVE
                                                 : APP_INDICATOR_STATUS_PASSIVE);
    return Result<void>{};
  });
}

Result<std::shared_ptr<TrayItems>> make_gtk_tray_items(
    Platform& platform, TrayHostListener on_host) {
  // With no private folder for the dot's images the app still runs, without a dot.
  std::string folder_error;
  if (icon_folder(&folder_error).empty()) {
    std::fprintf(stderr, "tavelune: no tray dot (%s)\n", folder_error.c_str());
    if (on_host) on_host(false);  // nothing for a host to show
    return std::shared_ptr<TrayItems>(make_headless_tray_items());
  }
  auto created = GtkTrayBackend::create(platform, std::move(on_host));
  if (!created) return Unexpected(std::move(created).error());
  auto backend = *std::move(created);
  shell::UiCallQueue* queue = &backend->queue();
  auto items = std::make_shared<TrayItems>(std::move(backend));
  items->set_contention_hook([queue] { return queue->drain_and_wait(); });
  return items;
}

}  // namespace tvl::gtk
