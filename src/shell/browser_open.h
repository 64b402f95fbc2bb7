#pragma once
// The default-application opener (GIO) behind the panel's openUrl and clicked outside links.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/console_redirect.h"

namespace tvl::shell {

// Called once with nothing on success, else the reason.
using OpenDone = std::function<void(std::optional<std::string> error)>;

// Opens an address already vetted by external_url_for_opener. A ticket-bearing console address
// never reaches the browser's command line: the browser gets a private redirect page
// (console_redirect.h), removed `page_lifetime` after a launch and at once after a failed one.
// When the page cannot be written the address is not opened at all. Call from the thread that
// runs the default main context; `done` and the removal run there too.
void open_in_default_browser(const std::string& url, GAppLaunchContext* launch, OpenDone done,
                             std::chrono::milliseconds page_lifetime = kRedirectPageLifetime);

}  // namespace tvl::shell
