#pragma once
// WebDriver control of the real window (WebKitWebDriver), for tests. Allowed only when the app is
// started with --automation; otherwise WebKit refuses every automation session.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tvl::gtk {

inline constexpr const char* kAutomationFlag = "--automation";

bool has_automation_flag(const std::vector<std::string>& args);

// Lets WebKitWebDriver drive `*view` (read when a session asks for its window). The view must be
// created with "is-controlled-by-automation" set.
void allow_automation(WebKitWebContext* context, WebKitWebView** view, const std::string& version);

}  // namespace tvl::gtk
