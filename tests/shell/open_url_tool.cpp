// open_url_tool < URL: opens the address on its standard input (as the app gets it from the
// page, never on a command line) as the app's window does: its URL policy, the console ticket
// handed over, GIO's default application. Prints "opened" or "failed: REASON".
#include <glib.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "shell/browser_open.h"
#include "shell/url_policy.h"

int main(int argc, char**) {
  std::string url;
  if (argc != 1 || !std::getline(std::cin, url)) {
    std::fprintf(stderr, "usage: open_url_tool < URL\n");
    return 2;
  }
  auto target = tvl::shell::external_url_for_opener(url);
  if (!target) {
    std::printf("failed: %s\n", tvl::shell::kRefusedUrl);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  bool finished = false;
  tvl::shell::open_in_default_browser(*target, nullptr, [&](std::optional<std::string> error) {
    if (error) {
      std::printf("failed: %s\n", error->c_str());
      status = 1;
    } else {
      std::printf("opened\n");
    }
    std::fflush(stdout);
    finished = true;
    g_main_loop_quit(loop);
  });
  if (!finished) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return status;
}
