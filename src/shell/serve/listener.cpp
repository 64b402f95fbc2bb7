#include "shell/serve/listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "common/socket_diag.h"
#include "shell/serve/connection_threads.h"
#include "shell/serve/guard.h"
#include "shell/serve/serve.h"

namespace tvl::serve {
namespace {

// The panel's calls are a few hundred bytes; a sign-in token is a few KiB.
constexpr size_t kMaxBody = 64 << 10;

// The route that the checks chose for the request being read on this connection's thread. The
// checks run once, before the body; the handler that follows on the same thread reads it here.
thread_local Route t_route = Route::kAsset;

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

// Unknown counts as taken: another port is tried rather than serving beside a stranger on [::1].
bool ipv6_loopback_taken(uint16_t port) {
  net::Address loopback{};
  loopback[15] = 1;
  auto listeners = net::read_listeners();
  return !listeners || !net::listener_owners(*listeners, net::Endpoint{loopback, port}).empty();
}

void refuse(httplib::Response& res, const Refusal& r) {
  res.status = r.status;
  if (r.status == 401) res.set_header("WWW-Authenticate", "Bearer");
  if (!r.allow.empty()) res.set_header("Allow", r.allow);
  res.set_content(r.message + "\n", "text/plain; charset=utf-8");
}

std::vector<std::string> header_values(const httplib::Request& req, std::string_view name) {
  std::vector<std::string> out;
  auto range = req.headers.equal_range(std::string(name));
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

}  // namespace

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

void route_requests(const Listeners& listeners, const std::string& token, ServeRoutes& routes) {
  const auto bound_port = static_cast<uint16_t>(listeners.port);
  const bool both_loopbacks = listeners.v6 != nullptr;
  ServeRoutes* r = &routes;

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
    t_route = d.route;
    if (has_body) return httplib::Server::HandlerResponse::Unhandled;
    GuardedServer::request_read();
    r->answer(d.route, req, std::string(), res);
    return httplib::Server::HandlerResponse::Handled;
  };
  auto with_body = [r](const httplib::Request& req, httplib::Response& res) {
    GuardedServer::request_read();
    r->answer(t_route, req, req.body, res);
  };
  // A body sent in chunks has no length to check up front: it is read up to the cap.
  auto with_reader = [r](const httplib::Request& req, httplib::Response& res,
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
    r->answer(t_route, req, body, res);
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
}

void start_listening(const Listeners& listeners) {
  for (GuardedServer* svr : {listeners.v4, listeners.v6}) {
    if (!svr) continue;
    std::thread([svr] {
      svr->listen_after_bind();
      // The listener never stops on its own; if it does, nothing is being served any more.
      std::fprintf(stderr, "tavelune --serve: the listener stopped\n");
      end_process(1);
    }).detach();
  }
}

}  // namespace tvl::serve
