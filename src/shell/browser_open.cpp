#include "shell/browser_open.h"

#include <memory>

#include "common/app_paths.h"
#include "common/process_environment.h"

namespace tvl::shell {

void open_in_default_browser(const std::string& url, GAppLaunchContext* launch, OpenDone done) {
  std::string target = url;
  if (carries_loopback_ticket(url)) {
    auto handed = hand_over_ticket(home_dir(), url);
    if (!handed) {
      if (done) done(handed.error());
      return;
    }
    target = *handed;
  }
  // The browser gets the user's environment, not what the app set for itself.
  GAppLaunchContext* context = launch ? G_APP_LAUNCH_CONTEXT(g_object_ref(launch))
                                      : g_app_launch_context_new();
  for (const auto& name : this_process_only()) g_app_launch_context_unsetenv(context, name.c_str());
  g_app_info_launch_default_for_uri_async(
      target.c_str(), context, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
        std::string why = error ? error->message : "could not open the address";
        g_clear_error(&error);
        if (*done) (*done)(ok ? std::nullopt : std::optional<std::string>(why));
      },
      new OpenDone(std::move(done)));
  g_object_unref(context);
}

}  // namespace tvl::shell
