#pragma once
// The loopback listeners of serve mode and the path of every request through them: the checks
// once, as soon as the headers are in, then the body within its cap, then the route.
#include <string>

#include "shell/serve/guarded_server.h"
#include "shell/serve/routes.h"

namespace tvl::serve {

// The panel listens on 127.0.0.1 and, on the same port, on [::1]: a browser that resolves
// "localhost" to ::1 first must reach us, not another user listening there. Without IPv6 only
// the printed address (127.0.0.1) is answered.
struct Listeners {
  GuardedServer* v4 = nullptr;
  GuardedServer* v6 = nullptr;  // absent when this machine has no IPv6 loopback
  int port = -1;
};

// requested < 0: the default port, or a fresh one when someone holds either address of it.
// On failure v4 is null and errno says why.
Listeners bind_listeners(int requested);

// Routes every request of both listeners; token and routes live as long as the process.
void route_requests(const Listeners& listeners, const std::string& token, ServeRoutes& routes);

// One thread per listener; the process ends should a listener ever stop.
void start_listening(const Listeners& listeners);

}  // namespace tvl::serve
