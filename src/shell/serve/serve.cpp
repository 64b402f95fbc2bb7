#include "shell/serve/serve.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/dispatcher.h"
#include "shell/serve/event_hub.h"
#include "shell/serve/listener.h"
#include "shell/serve/routes.h"
#include "shell/serve/serve_args.h"
#include "shell/serve/token.h"
#include "tray/headless_tray.h"
#include "tray/visibility.h"

namespace tvl::serve {
namespace {

// The start-up steps that mean something without a display: the login agent follows the
// setting (outcome ignored) and the headless dot starts hidden when the setting says so.
void setup_headless(TrayItems& items) {
  (void)settings::sync_autostart();
  if (!settings::app_setting_bool("trayVisible")) (void)set_tray_visible(items, false);
}

}  // namespace

int run_serve(int argc, char** argv) {
  int port = -1;  // the default port, or a fresh one when it is taken
  if (int status = parse_serve_args(argc, argv, &port); status != 0) return status;

  // Libraries loaded with the app may already run threads with every signal unblocked, so a
  // stop signal can land on any thread: the handler itself ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = [](int) { ::_exit(0); };
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  const std::string token = random_token();
  if (token.empty()) {
    std::fprintf(stderr, "tavelune --serve: no source of random bytes for the access token\n");
    return 1;
  }

  EventHub hub;
  auto items = make_headless_tray_items();
  setup_headless(*items);
  // Owned for the life of the process, which ends with _exit.
  // Events from command bodies (the console's install progress) reach every open /events stream.
  EventSink events = [&hub](const std::string& event, const json& payload) {
    hub.publish(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  auto* dispatcher = new Dispatcher(
      CommandContext{AppContext::from_executable(), items, nullptr, std::move(events)});

  Listeners listeners = bind_listeners(port);
  if (!listeners.v4) {
    std::fprintf(stderr, "tavelune --serve: cannot listen on 127.0.0.1:%d: %s\n",
                 port < 0 ? kDefaultPort : port, std::strerror(errno));
    return 1;
  }
  // This function never returns from here on, so the routes outlive every request.
  ServeRoutes routes(*dispatcher, hub, items);
  route_requests(listeners, token, routes);

  std::printf("http://127.0.0.1:%u/#token=%s\n", static_cast<unsigned>(listeners.port),
              token.c_str());
  std::fflush(stdout);

  start_listening(listeners);
  for (;;) ::pause();
}

}  // namespace tvl::serve
