#pragma once
// The checks every serve-mode request passes before it is routed, as plain functions so they
// are tested without sockets. Order: Host, token, Origin, Content-Type, then path and method.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::serve {

// What a request asks for, once it is let through.
enum class Route {
  kAsset,    // GET/HEAD of the page and its files
  kIpc,      // POST /ipc/<command>
  kEvents,   // GET /events
  kTray,     // GET /tray
  kTrayItem, // POST /tray/<id>
  kVersion,  // GET /version
};

struct Refusal {
  int status;
  std::string message;
  std::string allow;  // for 405: the method the path takes
};

struct RequestView {
  std::string_view method;
  std::string_view path;  // decoded, without the query
  // Header lookup: the values of a (case-insensitive) header, in order.
  std::function<std::vector<std::string>(std::string_view)> headers;
  std::optional<std::string> query_token;  // ?token=, honoured on /events only
};

// Equal length and content, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// Whether the Host header names this server exactly: 127.0.0.1:PORT, and localhost:PORT or
// [::1]:PORT when the server also holds [::1] on that port (else those may be someone else's).
bool host_allowed(std::string_view host, uint16_t port, bool both_loopbacks = true);

// "application/json" with optional parameters, any letter case.
bool is_json_content_type(std::string_view value);

// Paths under these prefixes are the API and need the token; everything else is the page.
bool is_api_path(std::string_view path);

// Either a refusal (with its status) or the route the request goes to.
struct Decision {
  std::optional<Refusal> refusal;
  Route route = Route::kAsset;
};
Decision check_request(const RequestView& req, uint16_t port, std::string_view token,
                       bool both_loopbacks = true);

// A path that is not one of the page's files answers the page itself for a browser navigation
// (Accept names text/html), as the window does; other clients get 404 for it.
bool index_fallback(std::string_view path, std::string_view accept);

}  // namespace tvl::serve
