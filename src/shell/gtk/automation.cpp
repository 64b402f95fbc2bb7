#include "shell/gtk/automation.h"

#include <algorithm>
#include <cstdio>

namespace tvl::gtk {

bool has_automation_flag(const std::vector<std::string>& args) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), kAutomationFlag) !=
         args.end();
}

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  // The session drives the one main window; WebKit takes a reference of its own.
  return *static_cast<WebKitWebView**>(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* setup = static_cast<std::pair<WebKitWebView**, std::string>*>(data);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(setup->second.c_str(), "%u.%u.%u", &major, &minor, &micro);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tavelune");
  webkit_application_info_set_version(info, static_cast<guint64>(major),
                                      static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), setup->first);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView** view, const std::string& version) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the app.
  auto* setup = new std::pair<WebKitWebView**, std::string>(view, version);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), setup);
}

}  // namespace tvl::gtk
