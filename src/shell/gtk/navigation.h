#pragma once
// The window stays on the app's own pages; a user's click on an outside link goes to the browser.
#include <webkit2/webkit2.h>

namespace tvl::gtk {

void enforce_navigation_policy(WebKitWebView* view);

}  // namespace tvl::gtk
