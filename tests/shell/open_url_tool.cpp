// open_url_tool URL [PAGE_LIFETIME_MS]: opens URL as the app's window does (GIO's default
// application, a redirect page for console tickets), prints "opened" or "failed: REASON", then
// stays until the page's lifetime is over so its removal is seen.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/browser_open.h"
#include "shell/gtk/url_policy.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: open_url_tool URL [PAGE_LIFETIME_MS]\n");
    return 2;
  }
  auto lifetime = std::chrono::milliseconds(argc == 3 ? std::atol(argv[2]) : 60000);
  auto target = tvl::shell::external_url_for_opener(argv[1]);
  if (!target) {
    std::printf("failed: %s\n", tvl::shell::kRefusedUrl);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  tvl::shell::open_in_default_browser(
      *target, nullptr,
      [&](std::optional<std::string> error) {
        if (error) {
          std::printf("failed: %s\n", error->c_str());
        } else {
          std::printf("opened\n");
        }
        std::fflush(stdout);
        if (error) {
          status = 1;
          g_main_loop_quit(loop);
          return;
        }
        // The page's removal was scheduled just before this; leave just after it.
        g_timeout_add(static_cast<guint>(lifetime.count()) + 500, [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        }, loop);
      },
      lifetime);
  if (status == 0) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return status;
}
