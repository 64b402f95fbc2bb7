#pragma once
// Which addresses the app hands to the default browser, and which the webview may load itself.
// Display-free so the rules are tested without a window.
#include <optional>
#include <string>
#include <string_view>

namespace tvl::shell {

// The address to hand to the system opener, or nothing when it is not an http:, https:, mailto:
// or tel: address. The scheme is matched case-insensitively (RFC 3986) and returned lower-cased,
// so the opener never sees a spelling other than the one checked here. Anything that a URL parser
// might read differently is refused outright: leading or embedded blanks and control characters,
// bytes that are not UTF-8, a scheme-less text such as "--flag", http(s) without "//host".
std::optional<std::string> external_url_for_opener(std::string_view url);

inline bool is_allowed_external_url(std::string_view url) {
  return external_url_for_opener(url).has_value();
}

// The message a refused address gets back.
inline constexpr const char* kRefusedUrl =
    "not allowed to open this address: only http:, https:, mailto: and tel: addresses are allowed";

// "scheme://authority" of an absolute URL, lower-cased; nothing when it has no authority.
std::optional<std::string> url_origin(std::string_view url);

// Whether url lies within the app's own origin (e.g. "tavelune://app" or "http://localhost:1420").
bool is_app_url(std::string_view url, std::string_view app_origin);

enum class Navigation { kAllow, kOpenExternally, kBlock };

// The webview never leaves the app's origin. A user's click on an outside link that the opener
// accepts goes to the browser; anything else from outside is dropped.
Navigation decide_navigation(std::string_view url, std::string_view app_origin,
                             bool user_initiated);

}  // namespace tvl::shell
