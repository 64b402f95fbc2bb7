#include "shell/assets/account_sources.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tvl::assets {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.';
  });
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  int n = std::stoi(std::string(port));
  return n >= 1 && n <= 65535;
}

}  // namespace

std::string account_connect_sources(std::string_view endpoint) {
  const std::string e = lower(endpoint);
  std::string_view rest = e;
  bool https;
  if (rest.starts_with("https://")) {
    https = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    https = false;
    rest.remove_prefix(7);
  } else {
    return "";
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!valid_port(port)) return "";
  }
  if (!valid_host(host)) return "";

  const std::string origin = std::string(host) + (port.empty() ? "" : ":" + std::string(port));
  if (!https) return "http://" + origin;

  // Drop the first label only when at least two remain, so a bare domain never widens to a TLD.
  std::string domain(host);
  if (std::count(host.begin(), host.end(), '.') >= 2) domain = std::string(host.substr(host.find('.') + 1));
  std::string sources;
  if (!port.empty()) sources = "https://" + origin + " wss://" + origin + " ";
  return sources + "https://" + domain + " https://*." + domain + " wss://" + domain + " wss://*." + domain;
}

}  // namespace tvl::assets
