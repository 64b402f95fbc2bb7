#include "shell/url_policy.h"

#include <array>

#include "common/utf8.h"

namespace tvl::shell {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":". Lower-cased.
std::optional<std::string> scheme_of(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> external_url_for_opener(std::string_view url) {
  // Blanks and controls are stripped or split on by some parsers and kept by others.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (!utf8::is_valid(url)) return std::nullopt;
  auto scheme = scheme_of(url);
  if (!scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (*scheme == "http" || *scheme == "https") {
    if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/' || rest[2] == '\\') {
      return std::nullopt;
    }
  } else if (*scheme == "mailto" || *scheme == "tel") {
    if (rest.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return *scheme + ":" + std::string(rest);
}

std::optional<std::string> url_origin(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty()) return std::nullopt;
  std::string origin = *scheme + "://";
  for (char c : authority) origin.push_back(lower(c));
  return origin;
}

bool is_app_url(std::string_view url, std::string_view app_origin) {
  auto origin = url_origin(url);
  return origin && *origin == app_origin;
}

Navigation decide_navigation(std::string_view url, std::string_view app_origin,
                             bool user_initiated) {
  if (is_app_url(url, app_origin)) return Navigation::kAllow;
  if (user_initiated && is_allowed_external_url(url)) return Navigation::kOpenExternally;
  return Navigation::kBlock;
}

}  // namespace tvl::shell
