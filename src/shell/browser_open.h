#pragma once
// The default-application opener (GIO) behind the panel's openUrl and clicked outside links.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/console_handover.h"

namespace tvl::shell {

// Called once with nothing on success, else the reason.
using OpenDone = std::function<void(std::optional<std::string> error)>;

// Opens an address already vetted by external_url_for_opener. A ticket-bearing console address
// on loopback never reaches the browser with its ticket: the ticket is handed over to the console
// (console_handover.h) and the browser gets the address without it. When the hand-over fails the
// address is not opened at all. Call from the thread that runs the default main context; `done`
// runs there too.
void open_in_default_browser(const std::string& url, GAppLaunchContext* launch, OpenDone done);

}  // namespace tvl::shell
