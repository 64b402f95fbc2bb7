#include "shell/serve/guard.h"

#include <array>

namespace tvl::serve {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool under(std::string_view path, std::string_view prefix) {
  return path == prefix || starts_with(path, std::string(prefix) + "/");
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Refusal refuse(int status, std::string message, std::string allow = {}) {
  return Refusal{status, std::move(message), std::move(allow)};
}

// The one remaining path segment after prefix + "/", or empty when there is none or more.
std::string_view single_segment(std::string_view path, std::string_view prefix) {
  if (!starts_with(path, std::string(prefix) + "/")) return {};
  std::string_view rest = path.substr(prefix.size() + 1);
  if (rest.find('/') != std::string_view::npos) return {};
  return rest;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The token's length is no secret; its bytes are.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

bool host_allowed(std::string_view host, uint16_t port, bool both_loopbacks) {
  const std::string p = ":" + std::to_string(port);
  if (host == "127.0.0.1" + p) return true;
  return both_loopbacks && (host == "localhost" + p || host == "[::1]" + p);
}

bool is_json_content_type(std::string_view value) {
  std::string_view type = trim(value.substr(0, value.find(';')));
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    if (lower(type[i]) != kJson[i]) return false;
  }
  return true;
}

bool is_api_path(std::string_view path) {
  return under(path, "/ipc") || under(path, "/tray") || under(path, "/events") ||
         under(path, "/version");
}

Decision check_request(const RequestView& req, uint16_t port, std::string_view token,
                       bool both_loopbacks) {
  Decision d;
  // DNS rebinding: a page of another name resolving to loopback must not reach us.
  auto hosts = req.headers("Host");
  if (hosts.size() != 1 || !host_allowed(hosts[0], port, both_loopbacks)) {
    d.refusal = refuse(403, "forbidden host");
    return d;
  }
  const std::string& host = hosts[0];

  const bool api = is_api_path(req.path);
  if (api) {
    std::optional<std::string> presented;
    auto auth = req.headers("Authorization");
    if (auth.size() == 1 && auth[0].size() > 7 && lower(auth[0][0]) == 'b' &&
        std::string_view(auth[0]).substr(1, 6) == "earer ") {
      presented = std::string(trim(std::string_view(auth[0]).substr(7)));
    } else if (auth.empty() && req.path == "/events" && req.query_token) {
      // EventSource cannot send headers.
      presented = req.query_token;
    }
    if (!presented || !constant_time_equal(*presented, token)) {
      d.refusal = refuse(401, "missing or wrong access token");
      return d;
    }
  }

  auto origins = req.headers("Origin");
  if (!origins.empty() && (origins.size() != 1 || origins[0] != "http://" + host)) {
    d.refusal = refuse(403, "forbidden origin");
    return d;
  }

  const bool post = req.method == "POST";
  if (post && under(req.path, "/ipc")) {
    auto types = req.headers("Content-Type");
    if (types.size() != 1 || !is_json_content_type(types[0])) {
      d.refusal = refuse(415, "calls take Content-Type: application/json");
      return d;
    }
  }

  auto method_must_be = [&](std::string_view want, Route route) {
    if (req.method == want) {
      d.route = route;
    } else {
      d.refusal = refuse(405, "method not allowed", std::string(want));
    }
  };

  if (!starts_with(req.path, "/")) {
    d.refusal = refuse(404, "not found");
  } else if (req.path == "/events") {
    method_must_be("GET", Route::kEvents);
  } else if (req.path == "/tray") {
    method_must_be("GET", Route::kTray);
  } else if (req.path == "/version") {
    method_must_be("GET", Route::kVersion);
  } else if (!single_segment(req.path, "/ipc").empty()) {
    method_must_be("POST", Route::kIpc);
  } else if (!single_segment(req.path, "/tray").empty()) {
    method_must_be("POST", Route::kTrayItem);
  } else if (api) {
    d.refusal = refuse(404, "not found");
  } else if (req.method == "GET" || req.method == "HEAD") {
    d.route = Route::kAsset;
  } else {
    d.refusal = refuse(404, "not found");
  }
  return d;
}

bool index_fallback(std::string_view path, std::string_view accept) {
  if (path == "/" || path == "/index.html") return true;
  return accept.find("text/html") != std::string_view::npos;
}

}  // namespace tvl::serve
