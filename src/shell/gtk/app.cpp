#include "shell/gtk/app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/process_environment.h"
#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/assets/assets.h"
#include "shell/description.h"
#include "shell/dispatcher.h"
#include "shell/gtk/activation.h"
#include "shell/gtk/app_actions.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/host_watch.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/window_size.h"
#include "shell/lifecycle.h"
#include "shell/tray_presence.h"
#include "shell/ui_thread.h"

#ifndef TAVELUNE_VERSION
#define TAVELUNE_VERSION "0.0.0"
#endif

namespace tvl::shell {

Result<AppDescription> build_description() {
  AppDescription d;
  d.version = TAVELUNE_VERSION;
  auto index = assets::lookup("/index.html");
  if (!index.is_index || index.body.empty()) {
    return Unexpected("the embedded page has no index.html");
  }
  d.index_csp = assets::content_security_policy(true);
  if (d.index_csp.empty()) return Unexpected("the page has no content security policy");
  return d;
}

}  // namespace tvl::shell

namespace tvl::gtk {
namespace {
namespace fs = std::filesystem;

// The application id, the desktop entry's name and the window class all agree on this.
constexpr const char* kAppId = "ink.tavelune.app";
constexpr const char* kAppName = "Tavelune";

[[noreturn]] void fatal(const std::string& message, int status = 101) {
  std::fprintf(stderr, "tavelune: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

class GtkApp;
GtkApp* g_app = nullptr;

class GtkApp : public shell::AppShell {
 public:
  GtkApp(shell::AppDescription description, bool autostart, bool automation)
      : description_(std::move(description)),
        autostart_(autostart),
        automation_(automation),
        presence_(autostart, std::chrono::steady_clock::now()),
        bridge_(description_.version) {}

  // Platform
  void show_main_window() override {
    if (!window_) return;
    presence_.window_shown();
    present_window(GTK_WINDOW(window_));
  }
  bool main_window_exists() override { return window_ != nullptr; }
  void emit(const std::string& event, const json& payload) override {
    std::string script = "window.__tavelune_event?.(" +
                         json(event).dump(-1, ' ', true, json::error_handler_t::replace) + ", " +
                         payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    auto send = [this, script] {
      if (!view_) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    };
    if (shell::on_ui_thread()) send(); else shell::post_to_ui(send);
  }
  [[noreturn]] void quit(int status) override {
    // No clean-up: the daemon's network and the console keep running.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }

  // AppShell
  Result<std::shared_ptr<TrayItems>> build_tray() override {
    return make_gtk_tray_items(
        *this, [this](bool present) { on_tray_host(present); },
        [this](bool drawn) { on_tray_drawn(drawn); },
        [](const std::string& token) { set_pending_activation_token(token); });
  }
  void show_and_focus_main_window() override {
    if (!window_) return;
    presence_.window_shown();
    present_window(GTK_WINDOW(window_));
  }

  // GApplication "startup": build the window from the description, hidden, and load the page.
  void build_shell(GtkApplication* application);
  // GApplication "activate": the start-up hook the first time, a reopen afterwards.
  void activate();

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  // Without a dot on screen: shown at start rather than left hidden (after a grace for the panel
  // at login), and a notice before the first close (tray_presence.h).
  void on_tray_host(bool present);
  void on_tray_drawn(bool drawn);
  void on_bus_host(bool present);
  // Shows the window if the presence says so, and sets the one timer for its next deadline.
  void reconsider_presence();
  bool dot_enabled();
  void show_no_dot_notice();
  void fit_notice_to_window(GtkWidget* dialog);

  shell::AppDescription description_;
  bool autostart_;
  bool automation_;
  shell::Activations activations_;
  shell::TrayPresence presence_;
  std::unique_ptr<HostWatch> host_watch_;
  guint presence_timer_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<TrayItems> items_;
  PageBridge bridge_;
};

gboolean GtkApp::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  auto outcome = shell::handle_window_event(shell::WindowEvent::kCloseRequested);
  switch (app->presence_.close_requested(app->dot_enabled())) {
    case shell::TrayPresence::Close::kIgnore: return TRUE;
    case shell::TrayPresence::Close::kNoticeFirst: app->show_no_dot_notice(); return TRUE;
    case shell::TrayPresence::Close::kHide: break;
  }
  if (outcome.hide) {
    gtk_widget_hide(widget);
    app->presence_.window_hidden();
  }
  return outcome.cancel_close ? TRUE : FALSE;
}

bool GtkApp::dot_enabled() {
  bool visible = true;
  if (items_) {
    (void)items_->with_lock([&visible](TrayBackend&, TrayModel& model) {
      visible = model.visible;
      return Result<void>{};
    });
  }
  return visible;
}

void GtkApp::on_tray_host(bool present) {
  presence_.item_reported(present, std::chrono::steady_clock::now());
  reconsider_presence();
}

void GtkApp::on_tray_drawn(bool drawn) {
  presence_.drawn_reported(drawn, std::chrono::steady_clock::now());
  reconsider_presence();
}

void GtkApp::on_bus_host(bool present) {
  presence_.host_reported(present, std::chrono::steady_clock::now());
  reconsider_presence();
}

void GtkApp::reconsider_presence() {
  using namespace std::chrono;
  const bool enabled = dot_enabled();
  const auto now = steady_clock::now();
  if (presence_.should_show(enabled, now)) show_main_window();
  if (presence_timer_) g_source_remove(presence_timer_);
  presence_timer_ = 0;
  auto wake = presence_.wake_at(enabled);
  if (!wake) return;
  // Rounded up, so the timer never fires just short of the deadline.
  auto wait = ceil<milliseconds>(*wake - now).count();
  presence_timer_ = g_timeout_add(static_cast<guint>(std::max<decltype(wait)>(wait, 0)),
                                  +[](gpointer self) -> gboolean {
                                    auto* app = static_cast<GtkApp*>(self);
                                    app->presence_timer_ = 0;
                                    app->reconsider_presence();
                                    return G_SOURCE_REMOVE;
                                  },
                                  this);
}

void GtkApp::show_no_dot_notice() {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", shell::kNoDotNoticeTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           shell::kNoDotNoticeText);
  gtk_dialog_add_button(GTK_DIALOG(dialog), shell::kNoDotNoticeButton, GTK_RESPONSE_OK);
  // The heading is in the body; a window title would say it a second time where the window
  // manager draws one (sway, most X11 desktops).
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  fit_notice_to_window(dialog);
  // Any answer, the button or the dialog's own close, then hides the window as a close does.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     auto* app = static_cast<GtkApp*>(self);
                     app->presence_.notice_dismissed();
                     gtk_widget_hide(app->window_);
                     app->presence_.window_hidden();
                   }),
                   this);
  gtk_widget_show(dialog);
}

// A message dialog sizes its text for Latin lines of 50 to 60 characters, wider than the window
// it belongs to; its labels wrap within the window's width instead.
void GtkApp::fit_notice_to_window(GtkWidget* dialog) {
  int width = description_.window.width;
  if (gtk_widget_get_realized(window_)) width = gtk_widget_get_allocated_width(window_);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  // Room for the dialog's borders and margins on either side of the text.
  const int text_width = std::max(200, width - 120);
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c; c = c->next) {
    if (!GTK_IS_LABEL(c->data)) continue;
    GtkLabel* label = GTK_LABEL(c->data);
    gtk_label_set_max_width_chars(label, 1);  // the width request below decides
    gtk_widget_set_size_request(GTK_WIDGET(label), text_width, -1);
  }
}

constexpr double kMemoryPollSeconds = 300;

fs::path user_folder(const char* base) { return fs::path(base) / "tavelune"; }

void GtkApp::build_shell(GtkApplication* application) {
  const auto& w = description_.window;
  window_ = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  fit_window_to_screen(GTK_WINDOW(window_), w);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  if (auto dir = AppContext::from_executable().resources()) {
    auto icon = *dir / "icons" / "32x32.png";
    gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon.c_str(), nullptr);  // cosmetic
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  // Persistent storage under the user's data folder, so localStorage survives restarts.
  std::string data = user_folder(g_get_user_data_dir()).string();
  std::string cache = user_folder(g_get_user_cache_dir()).string();
  g_autoptr(WebKitWebsiteDataManager) store = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The web process measures its own memory by reading all of /proc/self/smaps, by default every
  // 30 s: most of what the hidden panel costs at idle. A page this small needs it rarely.
  g_autoptr(WebKitMemoryPressureSettings) pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  g_autoptr(WebKitWebContext) context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", store,
                   "memory-pressure-settings", pressure, nullptr));
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context, &description_.index_csp);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  bridge_.connect(content, &view_);
  if (automation_) allow_automation(context, &view_, description_.version);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content,
                                       "is-controlled-by-automation", automation_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A plain page needs no GL compositing. Without it the web process is about 50 MB smaller, and
  // where GL is software only (VMs, remote sessions, Xvfb) its memory no longer grows each time the
  // window is shown.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  enforce_navigation_policy(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, kStartPage);
}

void GtkApp::activate() {
  if (activations_.next() == shell::Activations::Action::kReopen) {
    shell::handle_app_event(*this, shell::AppEvent::kReopen);
    return;
  }
  shell::SetupSteps steps{
      [] { return settings::sync_autostart(); },
      [](std::string_view key) { return settings::app_setting_bool(key); },
  };
  // Watched from the start, so a panel that is already up is known before the grace matters.
  host_watch_ = std::make_unique<HostWatch>([this](bool present) { on_bus_host(present); });
  Result<void> setup = shell::setup_app(*this, steps, autostart_, &items_);
  if (!setup) fatal("start-up failed: " + setup.error());
  // The dot switched off in the settings: nothing on screen from an --autostart start; else the
  // grace for a tray host starts its timer.
  reconsider_presence();

  // Events from command bodies (the console's install progress) go the way "tray-action" goes.
  EventSink events = [this](const std::string& event, const json& payload) { emit(event, payload); };
  bridge_.start(std::make_unique<Dispatcher>(
      CommandContext{AppContext::from_executable(), items_, nullptr, std::move(events)}));
}

}  // namespace

void run(int argc, char** argv) {
  // WebKit's monitor of the system's memory wakes every few seconds for the app's whole life, most
  // of what a hidden window costs beyond its own refresh. The page is small enough to do without
  // its relief; the web process still watches its own memory (build_shell).
  set_for_this_process_only("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  std::vector<std::string> args(argv, argv + argc);
  const bool autostart = shell::has_autostart_flag(args);
  const bool automation = has_automation_flag(args);
  const bool quit_request = std::find(args.begin() + 1, args.end(), kQuitFlag) != args.end();

  // One name for the app everywhere a desktop matches it to its menu entry: the Wayland app id
  // and the X11 class are the program name, which GTK would otherwise take from argv[0].
  g_set_prgname(kAppId);
  g_set_application_name(kAppName);
  adopt_activation_token();

  // One instance per session: a later launch hands over to the running one (its activate is a
  // reopen) and exits 0. Without a session bus there is nothing to hand over to.
  // One that runs an earlier file of this program (a package upgrade replaced it) is ended
  // first, so the launch or quit request reaches the program now installed.
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) flags = G_APPLICATION_NON_UNIQUE;
    else end_replaced_instance(bus, kAppId);
  }
  GtkApplication* application = gtk_application_new(kAppId, flags);

  // The opener is GIO's default-application launcher (url_opener.h); the start-up hook, the
  // command handler and the window-event handler are attached when the shell is built.

  g_signal_connect(application, "startup", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                     shell::mark_ui_thread();
                     // After GTK's own start, which sets the class from the program name with
                     // its first letter capitalised.
                     gdk_set_program_class(kAppId);
                     g_app->build_shell(a);
                   }),
                   nullptr);
  g_signal_connect(application, "activate",
                   G_CALLBACK(+[](GtkApplication*, gpointer) { g_app->activate(); }), nullptr);

  // The application description, on its own thread with an 8 MiB stack.
  auto built = shell::build_on_big_stack(shell::build_description);
  if (!built) fatal(built.error());
  g_app = new GtkApp(*std::move(built), autostart, automation);
  add_app_actions(G_APPLICATION(application), g_app);

  GError* error = nullptr;
  if (!register_single_instance(G_APPLICATION(application), &error)) {
    std::fprintf(stderr, "tavelune: cannot register on the session bus: %s\n", error->message);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (quit_request) std::_Exit(ask_running_instance_to_quit(G_APPLICATION(application)));

  // Our own arguments are read above; GApplication sees only the program name, so a later
  // launch with any arguments is a plain activation of the running instance.
  char* only_program[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, only_program);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tvl::gtk
