#include "shell/gtk/app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/assets/assets.h"
#include "shell/browser_open.h"
#include "shell/console_redirect.h"
#include "shell/dispatcher.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/description.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/host_watch.h"
#include "shell/gtk/lifecycle.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/tray_presence.h"
#include "shell/gtk/ui_thread.h"
#include "shell/gtk/url_policy.h"

#ifndef TAVELUNE_VERSION
#define TAVELUNE_VERSION "0.0.0"
#endif

namespace tvl::shell {

AppDescription build_description() {
  AppDescription d;
  d.version = TAVELUNE_VERSION;
  auto index = assets::lookup("/index.html");
  if (!index.is_index || index.body.empty()) {
    throw std::runtime_error("the embedded page has no index.html");
  }
  d.index_csp = assets::content_security_policy(true);
  if (d.index_csp.empty()) throw std::runtime_error("the page has no content security policy");
  return d;
}

}  // namespace tvl::shell

namespace tvl::gtk {
namespace {
namespace fs = std::filesystem;

constexpr const char* kScheme = "tavelune";
constexpr const char* kHandlerName = "tavelune";
#ifdef TAVELUNE_DEV_SERVER
constexpr const char* kAppOrigin = "http://localhost:1420";
constexpr const char* kStartPage = "http://localhost:1420/";
#else
constexpr const char* kAppOrigin = "tavelune://app";
constexpr const char* kStartPage = "tavelune://app/index.html";
#endif

[[noreturn]] void fatal(const std::string& message, int status = 101) {
  std::fprintf(stderr, "tavelune: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

std::string envelope_ok(const json& value) {
  return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false,
                                                   json::error_handler_t::replace);
}
std::string envelope_error(const std::string& message) {
  return json{{"ok", false}, {"error", message}}.dump(-1, ' ', false,
                                                      json::error_handler_t::replace);
}

class GtkApp;
GtkApp* g_app = nullptr;

// One page call waiting for its answer. Lives and dies on the UI thread.
//
// The answer is built in the JavaScript context the call arrived in, which belongs to WebKit and
// is kept alive here until the answer is sent. A context of our own would be a second
// JavaScriptCore VM in this process, sharing the UI thread with WebKit's; values crossing
// between the two corrupt JavaScriptCore's heap (the app died with "pas panic: deallocation did
// fail" within a minute of busy calls).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    g_object_unref(context_);
    webkit_script_message_reply_unref(reply_);
  }
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkApp : public shell::AppShell {
 public:
  GtkApp(shell::AppDescription description, bool autostart, bool automation)
      : description_(std::move(description)),
        autostart_(autostart),
        automation_(automation),
        presence_(autostart, std::chrono::steady_clock::now()) {}

  // Platform
  void show_main_window() override {
    if (!window_) return;
    presence_.window_shown();
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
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
    if (on_ui_thread()) send(); else post_to_ui(send);
  }
  [[noreturn]] void quit(int status) override {
    // No clean-up: the daemon's network and the console keep running.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }

  // AppShell
  std::variant<std::shared_ptr<TrayItems>, std::string> build_tray() override {
    return make_gtk_tray_items(*this, [this](bool present) { on_tray_host(present); });
  }
  void show_and_focus_main_window() override {
    if (!window_) return;
    presence_.window_shown();
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  // GApplication "startup": build the window from the description, hidden, and load the page.
  void build_shell(GtkApplication* application);
  // GApplication "activate": the start-up hook the first time, a reopen afterwards.
  void activate();

  void open_external(const std::string& url, PendingReply* pending);

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  // Without a dot on screen: shown at start rather than left hidden (after a grace for the panel
  // at login), and a notice before the first close (tray_presence.h).
  void on_tray_host(bool present);
  void on_bus_host(bool present);
  // Shows the window if the presence says so, and sets the one timer for its next deadline.
  void reconsider_presence();
  bool dot_enabled();
  void show_no_dot_notice();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle_message(const json& message, std::unique_ptr<PendingReply> pending);
  void dispatch_invoke(const std::string& cmd, const json& args,
                       std::unique_ptr<PendingReply> pending);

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
  std::unique_ptr<Dispatcher> dispatcher_;
  // Calls that arrive before the start-up hook has built the dispatcher.
  std::vector<std::pair<json, std::unique_ptr<PendingReply>>> early_calls_;
};

gboolean GtkApp::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  auto outcome = shell::handle_window_event(shell::WindowEvent::kCloseRequested);
  switch (app->presence_.close_requested(app->dot_enabled())) {
    case shell::TrayPresence::Close::kIgnore: return TRUE;
    case shell::TrayPresence::Close::kNoticeFirst: app->show_no_dot_notice(); return TRUE;
    case shell::TrayPresence::Close::kHide: break;
  }
  if (outcome.hide) gtk_widget_hide(widget);
  return outcome.cancel_close ? TRUE : FALSE;
}

bool GtkApp::dot_enabled() {
  bool visible = true;
  if (items_) {
    (void)items_->with_lock([&visible](TrayBackend&, TrayModel& model) {
      visible = model.visible;
      return Status::success();
    });
  }
  return visible;
}

void GtkApp::on_tray_host(bool present) {
  presence_.item_reported(present, std::chrono::steady_clock::now());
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
  gtk_window_set_title(GTK_WINDOW(dialog), shell::kNoDotNoticeTitle);
  // Any answer, the button or the dialog's own close, then hides the window as a close does.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     auto* app = static_cast<GtkApp*>(self);
                     app->presence_.notice_dismissed();
                     gtk_widget_hide(app->window_);
                   }),
                   this);
  gtk_widget_show(dialog);
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !shell::is_app_url(uri, kAppOrigin)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path && *path ? path : "/";
  auto asset = assets::lookup(p);
  std::string csp = asset.is_index ? app->description_.index_csp
                                   : assets::content_security_policy(false);
  gsize size = asset.body.size();
  GBytes* bytes = g_bytes_new(asset.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* app = static_cast<GtkApp*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto verdict = shell::decide_navigation(uri ? uri : "", kAppOrigin,
                                          webkit_navigation_action_is_user_gesture(action));
  if (verdict == shell::Navigation::kAllow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == shell::Navigation::kOpenExternally) app->open_external(uri, nullptr);
  return TRUE;
}

void GtkApp::open_external(const std::string& url, PendingReply* pending_raw) {
  std::shared_ptr<PendingReply> pending(pending_raw);
  auto target = shell::external_url_for_opener(url);
  if (!target) {
    if (pending) pending->answer(envelope_error(shell::kRefusedUrl));
    return;
  }
  GAppLaunchContext* launch = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  shell::open_in_default_browser(*target, launch, [pending](std::optional<std::string> error) {
    if (pending) pending->answer(error ? envelope_error(*error) : envelope_ok(nullptr));
  });
  if (launch) g_object_unref(launch);
}

#ifdef TAVELUNE_BENCH_HOOKS
// Benchmark builds only: with TAVELUNE_BENCH_TRACE naming a file (set by bench/shell_startup.sh),
// the wall-clock time of the page's first call is appended to it, to time a cold start.
void trace_first_call() {
  static bool traced = false;
  if (traced) return;
  traced = true;
  const char* path = std::getenv("TAVELUNE_BENCH_TRACE");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << "first-call " << g_get_real_time() << "\n";
}
#else
void trace_first_call() {}
#endif

gboolean GtkApp::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  trace_first_call();
  // Only the app's own page reaches the command table. The window never navigates elsewhere,
  // but should a foreign page ever be current, its calls are dropped unanswered.
  const char* current = app->view_ ? webkit_web_view_get_uri(app->view_) : nullptr;
  if (!current || !shell::is_app_url(current, kAppOrigin)) return TRUE;

  auto pending = std::make_unique<PendingReply>(reply, value);
  json message = json::value_t::discarded;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (message.is_discarded() || !message.is_object()) {
    pending->answer(envelope_error("malformed call"));
    return TRUE;
  }
  app->handle_message(message, std::move(pending));
  return TRUE;
}

void GtkApp::handle_message(const json& message, std::unique_ptr<PendingReply> pending) {
  auto kind = message.value("kind", std::string());
  if (kind == "version") {
    pending->answer(envelope_ok(description_.version));
  } else if (kind == "open_url") {
    auto url = message.find("url");
    if (url == message.end() || !url->is_string()) {
      pending->answer(envelope_error(shell::kRefusedUrl));
      return;
    }
    open_external(url->get<std::string>(), pending.release());
  } else if (kind == "invoke") {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      pending->answer(envelope_error("malformed call"));
      return;
    }
    json args = message.contains("args") ? message["args"] : json::object();
    if (args.is_null()) args = json::object();
    dispatch_invoke(cmd->get<std::string>(), args, std::move(pending));
  } else {
    pending->answer(envelope_error("malformed call"));
  }
}

void GtkApp::dispatch_invoke(const std::string& cmd, const json& args,
                             std::unique_ptr<PendingReply> pending) {
  if (!dispatcher_) {
    early_calls_.emplace_back(json{{"kind", "invoke"}, {"cmd", cmd}, {"args", args}},
                              std::move(pending));
    return;
  }
  if (!args.is_object()) {
    pending->answer(envelope_error("invalid args for command " + cmd +
                                   ": the arguments are not a JSON object"));
    return;
  }
  // Answers from workers come back to the UI thread, where the reply object lives.
  PendingReply* raw = pending.release();
  dispatcher_->dispatch(cmd, args, [raw](CommandResult result) {
    auto deliver = [raw, result = std::move(result)] {
      std::unique_ptr<PendingReply> p(raw);
      p->answer(result.ok() ? envelope_ok(result.value()) : envelope_error(result.error()));
    };
    if (on_ui_thread()) deliver(); else post_to_ui(std::move(deliver));
  });
}

fs::path user_folder(const char* base) { return fs::path(base) / "tavelune"; }

void GtkApp::build_shell(GtkApplication* application) {
  const auto& w = description_.window;
  window_ = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  if (auto dir = AppContext::from_executable().resource_dir();
      std::holds_alternative<fs::path>(dir)) {
    auto icon = std::get<fs::path>(dir) / "icons" / "32x32.png";
    gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon.c_str(), nullptr);  // cosmetic
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  // Persistent storage under the user's data folder, so localStorage survives restarts.
  std::string data = user_folder(g_get_user_data_dir()).string();
  std::string cache = user_folder(g_get_user_cache_dir()).string();
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::tavelune",
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  if (automation_) allow_automation(context, &view_, description_.version);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content,
                                       "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A plain page needs no GL compositing. Without it the web process is about 50 MB smaller, and
  // where GL is software only (VMs, remote sessions, Xvfb) its memory no longer grows each time the
  // window is shown.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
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
  Status setup = shell::setup_app(*this, steps, autostart_, &items_);
  if (!setup.ok()) fatal("start-up failed: " + *setup.error);
  // Console pages a previous run opened and did not live to remove.
  shell::sweep_redirect_pages(home_dir());
  // The dot switched off in the settings: nothing on screen from an --autostart start; else the
  // grace for a tray host starts its timer.
  reconsider_presence();

  dispatcher_ = std::make_unique<Dispatcher>(
      CommandContext{AppContext::from_executable(), items_, nullptr});
  for (auto& [message, pending] : std::exchange(early_calls_, {})) {
    handle_message(message, std::move(pending));
  }
}

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const bool autostart = shell::has_autostart_flag(args);
  const bool automation = has_automation_flag(args);

  // One instance per session: a later launch hands over to the running one (its activate is a
  // reopen) and exits 0. Without a session bus there is nothing to hand over to.
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_object_unref(bus);
  } else {
    flags = G_APPLICATION_NON_UNIQUE;
  }
  GtkApplication* application = gtk_application_new("ink.tavelune.app", flags);

  // The opener is GIO's default-application launcher (open_external); the start-up hook, the
  // command handler and the window-event handler are attached when the shell is built.

  g_signal_connect(application, "startup", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                     mark_ui_thread();
                     g_app->build_shell(a);
                   }),
                   nullptr);
  g_signal_connect(application, "activate",
                   G_CALLBACK(+[](GtkApplication*, gpointer) { g_app->activate(); }), nullptr);

  // The application description, on its own thread with an 8 MiB stack.
  auto built = shell::build_on_big_stack(shell::build_description);
  if (auto* failure = std::get_if<shell::BigStackFailure>(&built)) {
    if (failure->kind == shell::BigStackError::kNoThread) fatal(failure->message);
    std::string line = failure->message;  // one line, whatever the failure's text holds
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "tavelune: cannot build the application description: %s\n",
                 line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  g_app = new GtkApp(std::get<shell::AppDescription>(std::move(built)), autostart,
                     automation);

  GError* error = nullptr;
  if (!register_single_instance(G_APPLICATION(application), &error)) {
    std::fprintf(stderr, "tavelune: cannot register on the session bus: %s\n", error->message);
    std::fflush(stderr);
    std::_Exit(1);
  }

  // Our own arguments are read above; GApplication sees only the program name, so a later
  // launch with any arguments is a plain activation of the running instance.
  char* only_program[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, only_program);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tvl::gtk
