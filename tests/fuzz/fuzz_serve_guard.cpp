// The serve-mode guard on arbitrary requests: whatever it lets through has an allowed Host, the
// right token on the API, and the page's own Origin (or none).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/serve/guard.h"

namespace {

// Input: NUL-separated fields: method, path, query token, then header name/value pairs.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (out.size() < 40) {
    size_t j = s.find('\0', i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool both = data[0] & 1;
  auto f = split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (f.size() < 3) return 0;
  std::vector<std::pair<std::string, std::string>> headers;
  for (size_t i = 3; i + 1 < f.size(); i += 2) headers.emplace_back(f[i], f[i + 1]);
  auto values = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (iequal(k, name)) out.push_back(v);
    }
    return out;
  };
  const std::string token = "0123456789abcdef";
  tvl::serve::RequestView req{f[0], f[1], values,
                              f[2].empty() ? std::nullopt : std::optional<std::string>(f[2])};
  auto d = tvl::serve::check_request(req, 1421, token, both);
  if (d.refusal) {
    if (d.refusal->status < 400 || d.refusal->status > 415) __builtin_trap();
    return 0;
  }
  auto hosts = values("Host");
  if (hosts.size() != 1 || !tvl::serve::host_allowed(hosts[0], 1421, both)) __builtin_trap();
  if (!both && hosts[0] != "127.0.0.1:1421") __builtin_trap();
  auto origins = values("Origin");
  if (!origins.empty() && origins[0] != "http://" + hosts[0]) __builtin_trap();
  if (tvl::serve::is_api_path(req.path)) {
    auto auth = values("Authorization");
    bool header_ok = auth.size() == 1 && auth[0].find(token) != std::string::npos;
    bool query_ok = auth.empty() && req.path == "/events" && req.query_token == token;
    if (!header_ok && !query_ok) __builtin_trap();
  }
  return 0;
}
