#include "shell/serve/serve.h"

#include <httplib.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "settings/launch_agent.h"
#include "settings/user_config.h"
#include "shell/assets/assets.h"
#include "shell/dispatcher.h"
#include "shell/platform.h"
#include "shell/serve/event_hub.h"
#include "shell/serve/guard.h"
#include "shell/serve/guarded_server.h"
#include "common/socket_table.h"
#include "tray/headless_tray.h"
#include "tray/tray.h"

namespace tvl::serve {
namespace {

using namespace std::chrono_literals;

// One thread per connection, up to a cap: a call waiting 150 s on the daemon, or an open
// event stream, must never hold up another request the way a small fixed pool would.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_threads) : max_(max_threads) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (running_ >= max_) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++running_;
    try {
      std::thread([this, fn = std::move(fn)]() mutable { work(std::move(fn)); }).detach();
    } catch (const std::system_error&) {
      --running_;
      waiting_.push_back(std::move(fn));  // picked up when a running thread frees
    }
  }

  // The process ends right after the server stops; connection threads are not waited for.
  void shutdown() override {}

 private:
  void work(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        --running_;
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  std::mutex mu_;
  size_t running_ = 0;
  const size_t max_;
  std::deque<std::function<void()>> waiting_;
};

// Set by quit() while a /tray request is handled; the answer goes out before the process ends.
thread_local std::optional<int> t_quit_status;

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// There is no window: "show" has nothing to do, and the page is always there to receive events.
class ServePlatform : public Platform {
 public:
  explicit ServePlatform(EventHub& hub) : hub_(hub) {}
  void show_main_window() override {}
  bool main_window_exists() override { return true; }
  void emit(const std::string& event, const json& payload) override {
    hub_.publish(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void quit(int status) override { t_quit_status = status; }

 private:
  EventHub& hub_;
};

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!urandom) return {};
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

int usage(const std::string& why) {
  std::fprintf(stderr,
               "usage: tavelune --serve [--port N]\n"
               "  Serves the panel on 127.0.0.1:N (default %d; 0 picks a free port).\n"
               "error: %s\n",
               kDefaultPort, why.c_str());
  return 2;
}

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

void refuse(httplib::Response& res, const Refusal& r) {
  res.status = r.status;
  if (r.status == 401) res.set_header("WWW-Authenticate", "Bearer");
  if (!r.allow.empty()) res.set_header("Allow", r.allow);
  res.set_content(r.message + "\n", "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

std::vector<std::string> header_values(const httplib::Request& req, std::string_view name) {
  std::vector<std::string> out;
  auto range = req.headers.equal_range(std::string(name));
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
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

// The start-up steps that mean something without a display: the login agent follows the
// setting (outcome ignored) and the headless dot starts hidden when the setting says so.
void setup_headless(TrayItems& items) {
  (void)settings::sync_autostart();
  if (!settings::app_setting_bool("trayVisible")) {
    (void)items.with_lock([](TrayBackend& backend, TrayModel& model) {
      Status s = backend.set_visible(false);
      if (s.ok()) model.visible = false;
      return s;
    });
  }
}

// The panel's calls are a few hundred bytes; a sign-in token is a few KiB.
constexpr size_t kMaxBody = 64 << 10;

GuardedServer* new_server() {
  auto* svr = new GuardedServer();
  svr->new_task_queue = [] { return new ConnectionThreads(512); };
  svr->set_payload_max_length(kMaxBody);
  svr->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
  svr->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second instance share the
  // port (and split the connections between two tokens). Rebinding after TIME_WAIT is enough.
  svr->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  return svr;
}

bool ipv6_loopback_taken(uint16_t port) {
  net::Address loopback{};
  loopback[15] = 1;
  return !net::listener_owners(net::read_socket_tables(), net::Endpoint{loopback, port}).empty();
}

// The panel listens on 127.0.0.1 and, on the same port, on [::1]: a browser that resolves
// "localhost" to ::1 first must reach us, not another user listening there. Without IPv6 only
// the printed address (127.0.0.1) is answered.
struct Listeners {
  GuardedServer* v4 = nullptr;
  GuardedServer* v6 = nullptr;  // absent when this machine has no IPv6 loopback
  int port = -1;
};

// requested < 0: the default port, or a fresh one when someone holds either address of it.
Listeners bind_listeners(int requested) {
  Listeners l;
  const bool fixed = requested > 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto* v4 = new_server();
    int port = requested < 0 && attempt == 0 ? kDefaultPort : fixed ? requested : 0;
    int bound = port == 0 ? v4->bind_to_any_port("127.0.0.1")
                          : (v4->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
      int err = errno;
      delete v4;
      if (fixed || requested == 0) {
        errno = err;
        return l;
      }
      continue;  // the default port is taken: take a fresh one
    }
    auto* v6 = new_server();
    if (v6->bind_to_port("::1", bound)) {
      return {v4, v6, bound};
    }
    delete v6;
    if (fixed || !ipv6_loopback_taken(static_cast<uint16_t>(bound))) return {v4, nullptr, bound};
    delete v4;  // another program holds [::1] on this port: try another one
  }
  errno = EADDRINUSE;
  return l;
}

}  // namespace

int run_serve(int argc, char** argv) {
  int port = -1;  // the default port, or a fresh one when it is taken
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve" || arg == "--autostart") continue;
    std::optional<std::string_view> value;
    if (arg == "--port") {
      if (i + 1 >= argc) return usage("--port needs a number");
      value = argv[++i];
    } else if (arg.substr(0, 7) == "--port=") {
      value = arg.substr(7);
    } else {
      return usage("unknown argument " + std::string(arg));
    }
    auto p = parse_port(*value);
    if (!p) return usage("--port takes a number from 0 to 65535");
    port = *p;
  }

  // Libraries loaded with the app may already run threads with every signal unblocked, so a
  // stop signal can land on any thread: the handler itself ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = [](int) { ::_exit(0); };
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  const std::string token = random_token();
  if (token.empty()) {
    std::fprintf(stderr, "tavelune --serve: no source of random bytes for the access token\n");
    return 1;
  }

  EventHub hub;
  ServePlatform platform(hub);
  auto items = make_headless_tray_items();
  setup_headless(*items);
  // Owned for the life of the process, which ends with _exit.
  auto* dispatcher = new Dispatcher(CommandContext{AppContext::from_executable(), items, nullptr});

  Listeners listeners = bind_listeners(port);
  if (!listeners.v4) {
    std::fprintf(stderr, "tavelune --serve: cannot listen on 127.0.0.1:%d: %s\n",
                 port < 0 ? kDefaultPort : port, std::strerror(errno));
    return 1;
  }
  const int bound = listeners.port;
  const bool both_loopbacks = listeners.v6 != nullptr;
  const auto bound_port = static_cast<uint16_t>(bound);

  // A call: the body is the JSON argument object; an empty body means no arguments.
  auto handle_ipc = [dispatcher](const std::string& name, const std::string& body,
                                 httplib::Response& res) {
    json args = json::object();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
      args = json::parse(body, nullptr, false);
      if (args.is_discarded() || !args.is_object()) {
        answer_json(res, {{"ok", false}, {"error", "the call's body is not a JSON object"}}, 400);
        return;
      }
    }
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto done = answer->get_future();
    dispatcher->dispatch(name, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
    CommandResult r = done.get();
    answer_json(res, r.ok() ? json{{"ok", true}, {"value", r.value()}}
                            : json{{"ok", false}, {"error", r.error()}});
  };

  auto handle_tray_item = [&platform](const std::string& id, httplib::Response& res) {
    if (!is_menu_item(id)) {
      answer_json(res, {{"ok", false}, {"error", "no such tray item: " + id}}, 404);
      return;
    }
    t_quit_status.reset();
    handle_tray_menu(platform, id);
    std::optional<int> quit = t_quit_status;
    t_quit_status.reset();
    if (!quit) {
      answer_json(res, {{"ok", true}});
      return;
    }
    // The process ends once this answer is written.
    auto body = std::make_shared<std::string>(R"({"ok":true})");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Connection", "close");
    res.set_content_provider(
        body->size(), "application/json",
        [body](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        },
        [status = *quit](bool) { end_process(status); });
  };

  auto handle_events = [&hub](httplib::Response& res) {
    // Subscribed before the headers go out, so an emit after the page's "open" is never missed.
    auto sub = hub.subscribe();
    auto greeted = std::make_shared<bool>(false);
    res.set_header("Cache-Control", "no-store");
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
  };

  auto handle_asset = [](const httplib::Request& req, httplib::Response& res) {
    assets::Asset asset = assets::lookup(req.path);
    if (asset.is_index && !index_fallback(req.path, req.get_header_value("Accept"))) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Content-Security-Policy", assets::content_security_policy(asset.is_index));
    if (asset.is_index) res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(asset.body), asset.content_type);
  };

  // Every request, any method, once its body (if any) is read: the checks, then the route.
  auto respond = [=](const httplib::Request& req, const std::string& body,
                     httplib::Response& res) {
    RequestView view{req.method, req.path,
                     [&req](std::string_view name) { return header_values(req, name); },
                     req.has_param("token") ? std::optional(req.get_param_value("token"))
                                            : std::nullopt};
    Decision d = check_request(view, bound_port, token, both_loopbacks);
    if (d.refusal) {
      refuse(res, *d.refusal);
      return;
    }
    switch (d.route) {
      case Route::kIpc: handle_ipc(req.path.substr(std::strlen("/ipc/")), body, res); break;
      case Route::kTrayItem: handle_tray_item(req.path.substr(std::strlen("/tray/")), res); break;
      case Route::kEvents: handle_events(res); break;
      case Route::kTray: answer_json(res, tray_json(items->snapshot())); break;
      case Route::kVersion: answer_json(res, {{"ok", true}, {"value", TAVELUNE_VERSION}}); break;
      case Route::kAsset: handle_asset(req, res); break;
    }
  };

  // Every request is checked as soon as its headers are in, before any body is read: a refusal
  // is answered and the connection closed with the body left unread. A request without a body is
  // answered right away (the library would refuse a POST that declares no length); one with a
  // body is answered once the body, within its cap, is read.
  auto pre_routing = [=](const httplib::Request& req, httplib::Response& res) {
    const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    RequestView view{req.method, req.path,
                     [&req](std::string_view name) { return header_values(req, name); },
                     req.has_param("token") ? std::optional(req.get_param_value("token"))
                                            : std::nullopt};
    Decision d = check_request(view, bound_port, token, both_loopbacks);
    std::optional<Refusal> refusal = d.refusal;
    if (!refusal && req.has_header("Content-Length") &&
               std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) >
                   kMaxBody) {
      refusal = Refusal{413, "request too large", ""};
    }
    if (refusal) {
      GuardedServer::close_after_answer();
      res.set_header("Connection", "close");
      refuse(res, *refusal);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (has_body) return httplib::Server::HandlerResponse::Unhandled;
    GuardedServer::request_read();
    respond(req, std::string(), res);
    return httplib::Server::HandlerResponse::Handled;
  };
  auto with_body = [=](const httplib::Request& req, httplib::Response& res) {
    GuardedServer::request_read();
    respond(req, req.body, res);
  };
  // A body sent in chunks has no length to check up front: it is read up to the cap.
  auto with_reader = [=](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& read) {
    std::string body;
    bool too_large = false;
    read([&](const char* data, size_t length) {
      too_large = body.size() + length > kMaxBody;
      if (!too_large) body.append(data, length);
      return !too_large;
    });
    GuardedServer::request_read();
    if (too_large) {
      GuardedServer::close_after_answer();
      res.set_header("Connection", "close");
      refuse(res, Refusal{413, "request too large", ""});
      return;
    }
    respond(req, body, res);
  };
  auto error_handler = [](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      const char* text = res.status == 404   ? "not found"
                         : res.status == 413 ? "request too large"
                         : res.status == 400 ? "bad request"
                                             : "request failed";
      res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
    }
  };
  for (GuardedServer* svr : {listeners.v4, listeners.v6}) {
    if (!svr) continue;
    svr->set_pre_routing_handler(pre_routing);
    svr->Get(".*", with_body);
    svr->Post(".*", with_reader);
    svr->Put(".*", with_reader);
    svr->Patch(".*", with_reader);
    svr->Delete(".*", with_reader);
    svr->Options(".*", with_body);
    svr->set_error_handler(error_handler);
  }


  std::printf("http://127.0.0.1:%u/#token=%s\n", static_cast<unsigned>(bound_port), token.c_str());
  std::fflush(stdout);

  for (GuardedServer* svr : {listeners.v4, listeners.v6}) {
    if (!svr) continue;
    std::thread([svr] {
      svr->listen_after_bind();
      // The listener never stops on its own; if it does, nothing is being served any more.
      std::fprintf(stderr, "tavelune --serve: the listener stopped\n");
      end_process(1);
    }).detach();
  }

  for (;;) ::pause();
}

}  // namespace tvl::serve
