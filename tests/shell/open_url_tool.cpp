// open_url_tool [PAGE_LIFETIME_MS] < URL: opens the address on its standard input (as the app
// gets it from the page, never on a command line) as the app's window does: GIO's default
// application, a redirect page for console tickets. Prints "opened" or "failed: REASON", then
// stays until the page's lifetime is over so its removal is seen.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "shell/browser_open.h"
#include "shell/url_policy.h"

int main(int argc, char** argv) {
  std::string url;
  if (argc > 2 || !std::getline(std::cin, url)) {
    std::fprintf(stderr, "usage: open_url_tool [PAGE_LIFETIME_MS] < URL\n");
    return 2;
  }
  auto lifetime = std::chrono::milliseconds(argc == 2 ? std::atol(argv[1]) : 60000);
  auto target = tvl::shell::external_url_for_opener(url);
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
