#include "shell/gtk/gtk_tray.h"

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

}  // namespace

Result<std::unique_ptr<GtkTrayBackend>> GtkTrayBackend::create(
    Platform& platform, TrayHostListener on_host, TrayDrawnListener on_drawn,
    TrayTokenListener on_token) {
  std::unique_ptr<GtkTrayBackend> tray(new GtkTrayBackend());
  tray->platform_ = &platform;

  std::string error;
  tray->folder_ = icon_folder(&error);
  if (tray->folder_.empty()) return Unexpected(std::move(error));
  // Dots left behind by an earlier run (the app ends without clean-up).
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tray->folder_, ec)) {
    if (entry.path().filename().string().rfind(kIconPrefix, 0) == 0) fs::remove(entry.path(), ec);
  }

  Platform* p = &platform;
  tray->menu_ = std::make_unique<SniMenu>([p](const std::string& id) { handle_tray_menu(*p, id); });
  for (const auto& entry : kTrayMenu) {
    if (std::string_view(entry.id) == "status") tray->status_label_ = entry.text;
  }
  SniItem::Callbacks callbacks;
  // Hosts that send Activate on a left click (LXQt) get what 打开主面板 does.
  callbacks.activate = [p] { handle_tray_menu(*p, "open"); };
  callbacks.token = std::move(on_token);
  callbacks.registered = std::move(on_host);
  callbacks.drawn = std::move(on_drawn);
  tray->item_ = std::make_unique<SniItem>(kTrayId, kTrayTitle, kSniMenuPath, std::move(callbacks));
  tray->item_->set_tooltip(tray->status_label_);
  tray->icon_rgba_ = dot_icon("offline");
  if (auto s = tray->write_and_set_icon(tray->icon_rgba_); !s) return Unexpected(std::move(s).error());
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
  item_->set_icon(path, rgba, kDotSize);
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
    menu_->set_label("status", text);
    item_->set_tooltip(text);
    status_label_ = text;
    return Result<void>{};
  });
}

Result<void> GtkTrayBackend::set_connect_enabled(bool enabled) {
  return on_ui([&] {
    menu_->set_enabled("connect", enabled);
    return Result<void>{};
  });
}

Result<void> GtkTrayBackend::set_disconnect_enabled(bool enabled) {
  return on_ui([&] {
    menu_->set_enabled("disconnect", enabled);
    return Result<void>{};
  });
}

Result<void> GtkTrayBackend::set_visible(bool visible) {
  return on_ui([&] {
    item_->set_active(visible);
    return Result<void>{};
  });
}

Result<std::shared_ptr<TrayItems>> make_gtk_tray_items(
    Platform& platform, TrayHostListener on_host, TrayDrawnListener on_drawn,
    TrayTokenListener on_token) {
  // With no private folder for the dot's images the app still runs, without a dot.
  std::string folder_error;
  if (icon_folder(&folder_error).empty()) {
    std::fprintf(stderr, "tavelune: no tray dot (%s)\n", folder_error.c_str());
    if (on_host) on_host(false);  // nothing for a host to show
    return std::shared_ptr<TrayItems>(make_headless_tray_items());
  }
  auto created = GtkTrayBackend::create(platform, std::move(on_host), std::move(on_drawn),
                                        std::move(on_token));
  if (!created) return Unexpected(std::move(created).error());
  auto backend = *std::move(created);
  shell::UiCallQueue* queue = &backend->queue();
  auto items = std::make_shared<TrayItems>(std::move(backend));
  items->set_contention_hook([queue] { return queue->drain_and_wait(); });
  return items;
}

}  // namespace tvl::gtk
