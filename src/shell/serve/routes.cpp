#include "shell/serve/routes.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <optional>

#include "shell/assets/assets.h"
#include "shell/platform.h"
#include "shell/reply.h"
#include "tray/tray.h"

namespace tvl::serve {
namespace {

using namespace std::chrono_literals;

// Set by quit() while a /tray request is handled; the answer goes out before the process ends.
thread_local std::optional<int> t_quit_status;

void answer_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(shell::reply_text(body), "application/json");
}

json tray_json(const TrayModel& m) {
  std::string_view line = m.status_text;
  std::string_view text = line;
  if (text.substr(0, std::strlen(kStatusPrefix)) == kStatusPrefix) {
    text.remove_prefix(std::strlen(kStatusPrefix));
  }
  return {{"state", m.state},
          {"statusText", std::string(text)},
          {"statusLine", std::string(line)},
          {"connectEnabled", m.connect_enabled},
          {"disconnectEnabled", m.disconnect_enabled},
          {"visible", m.visible}};
}

bool is_menu_item(std::string_view id) {
  for (const auto& e : kTrayMenu) {
    if (!e.is_separator() && e.id == id) return true;
  }
  return false;
}

void asset(const httplib::Request& req, httplib::Response& res) {
  assets::Asset asset = assets::lookup(req.path);
  if (asset.is_index && !index_fallback(req.path, req.get_header_value("Accept"))) {
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Content-Security-Policy", assets::content_security_policy(asset.is_index));
  if (asset.is_index) res.set_header("Cache-Control", "no-cache");
  res.set_content(std::move(asset.body), asset.content_type);
}

}  // namespace

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// There is no window: "show" has nothing to do, and the page is always there to receive events.
class ServeRoutes::Shell : public Platform {
 public:
  explicit Shell(EventHub& hub) : hub_(hub) {}
  void show_main_window() override {}
  bool main_window_exists() override { return true; }
  void emit(const std::string& event, const json& payload) override {
    hub_.publish(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void quit(int status) override { t_quit_status = status; }

 private:
  EventHub& hub_;
};

ServeRoutes::ServeRoutes(Dispatcher& dispatcher, EventHub& hub, std::shared_ptr<TrayItems> items)
    : dispatcher_(dispatcher),
      hub_(hub),
      items_(std::move(items)),
      shell_(std::make_unique<Shell>(hub)) {}

ServeRoutes::~ServeRoutes() = default;

void ServeRoutes::answer(Route route, const httplib::Request& req, const std::string& body,
                         httplib::Response& res) {
  switch (route) {
    case Route::kIpc: ipc(req.path.substr(std::strlen("/ipc/")), body, res); break;
    case Route::kTrayItem: tray_item(req.path.substr(std::strlen("/tray/")), res); break;
    case Route::kEvents: events(res); break;
    case Route::kTray: answer_json(res, tray_json(items_->snapshot())); break;
    case Route::kVersion: answer_json(res, shell::ok_reply(TAVELUNE_VERSION)); break;
    case Route::kAsset: asset(req, res); break;
  }
}

// A call: the body is the JSON argument object; an empty body means no arguments.
void ServeRoutes::ipc(const std::string& name, const std::string& body, httplib::Response& res) {
  json args = json::object();
  if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
    args = json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      answer_json(res, shell::error_reply("the call's body is not a JSON object"), 400);
      return;
    }
  }
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto done = answer->get_future();
  dispatcher_.dispatch(name, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
  answer_json(res, shell::command_reply(done.get()));
}

void ServeRoutes::tray_item(const std::string& id, httplib::Response& res) {
  if (!is_menu_item(id)) {
    answer_json(res, shell::error_reply("no such tray item: " + id), 404);
    return;
  }
  t_quit_status.reset();
  handle_tray_menu(*shell_, id);
  std::optional<int> quit = t_quit_status;
  t_quit_status.reset();
  if (!quit) {
    answer_json(res, shell::ok_reply());
    return;
  }
  // The process ends once this answer is written.
  auto body = std::make_shared<std::string>(shell::reply_text(shell::ok_reply()));
  res.set_header("Cache-Control", "no-store");
  res.set_header("Connection", "close");
  res.set_content_provider(
      body->size(), "application/json",
      [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      },
      [status = *quit](bool) { end_process(status); });
}

void ServeRoutes::events(httplib::Response& res) {
  // Subscribed before the headers go out, so an emit after the page's "open" is never missed.
  auto sub = hub_.subscribe();
  auto greeted = std::make_shared<bool>(false);
  res.set_header("Cache-Control", "no-store");
  EventHub& hub = hub_;
  res.set_chunked_content_provider(
      "text/event-stream",
      [sub, greeted](size_t, httplib::DataSink& sink) {
        std::string frame;
        if (!*greeted) {
          *greeted = true;
          frame = "retry: 1000\n\n";
        } else {
          // A comment now and then finds a closed connection and frees its thread.
          frame = sub->next(10s).value_or(": keep-alive\n\n");
        }
        return sink.write(frame.data(), frame.size());
      },
      [&hub, sub](bool) { hub.unsubscribe(sub); });
}

}  // namespace tvl::serve
