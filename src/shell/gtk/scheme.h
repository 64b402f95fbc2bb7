#pragma once
// The app's own scheme: the embedded page and its files, each answer with its content security
// policy. The window loads nothing else.
#include <webkit2/webkit2.h>

#include <string>

namespace tvl::gtk {

#ifdef TAVELUNE_DEV_SERVER
inline constexpr const char* kAppOrigin = "http://localhost:1420";
inline constexpr const char* kStartPage = "http://localhost:1420/";
#else
inline constexpr const char* kAppOrigin = "tavelune://app";
inline constexpr const char* kStartPage = "tavelune://app/index.html";
#endif

// Registers the scheme on context as secure and CORS-enabled. index_csp is the policy of
// index.html (the page's own hashes) and must outlive the context.
void register_app_scheme(WebKitWebContext* context, const std::string* index_csp);

}  // namespace tvl::gtk
