#include "shell/gtk/url_opener.h"

#include <gtk/gtk.h>

#include "shell/browser_open.h"
#include "shell/reply.h"
#include "shell/url_policy.h"

namespace tvl::gtk {

void open_external(const std::string& url, std::unique_ptr<PendingReply> pending_owned) {
  std::shared_ptr<PendingReply> pending(std::move(pending_owned));
  auto target = shell::external_url_for_opener(url);
  if (!target) {
    if (pending) pending->answer(shell::error_reply(shell::kRefusedUrl));
    return;
  }
  g_autoptr(GAppLaunchContext) launch = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  shell::open_in_default_browser(*target, launch, [pending](std::optional<std::string> error) {
    if (pending) pending->answer(error ? shell::error_reply(*error) : shell::ok_reply(nullptr));
  });
}

}  // namespace tvl::gtk
