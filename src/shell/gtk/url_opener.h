#pragma once
// Outside addresses go to the user's default browser, never into the window.
#include <memory>
#include <string>

#include "shell/gtk/bridge.h"

namespace tvl::gtk {

// Hands url to the default browser when the URL policy allows it. pending, when given, gets the
// outcome: ok, the opener's failure, or the refusal.
void open_external(const std::string& url, std::unique_ptr<PendingReply> pending);

}  // namespace tvl::gtk
