#pragma once
// What each route of serve mode answers, once the request has passed the checks (guard.h).
#include <httplib.h>

#include <memory>
#include <string>

#include "shell/dispatcher.h"
#include "shell/serve/event_hub.h"
#include "shell/serve/guard.h"
#include "tray/tray_items.h"

namespace tvl::serve {

// Ends the process with status once stdout and stderr are flushed.
[[noreturn]] void end_process(int status);

class ServeRoutes {
 public:
  // dispatcher and hub outlive this object (both live as long as the process).
  ServeRoutes(Dispatcher& dispatcher, EventHub& hub, std::shared_ptr<TrayItems> items);
  ~ServeRoutes();

  // body: the request's body, already read within its cap.
  void answer(Route route, const httplib::Request& req, const std::string& body,
              httplib::Response& res);

 private:
  class Shell;
  void ipc(const std::string& name, const std::string& body, httplib::Response& res);
  void tray_item(const std::string& id, httplib::Response& res);
  void events(httplib::Response& res);

  Dispatcher& dispatcher_;
  EventHub& hub_;
  std::shared_ptr<TrayItems> items_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace tvl::serve
