#include "shell/serve/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/socket_diag.h"

namespace tvl::serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the handlers tell the connection loop, on the connection's own thread.
struct ConnectionState {
  std::optional<Clock::time_point> deadline;  // set while a request is being read
  bool expired = false;                       // a request did not arrive in time
  bool close = false;
};
thread_local ConnectionState* t_connection = nullptr;

constexpr milliseconds kIoTimeout{5000};
constexpr milliseconds kKeepAlive{5000};
constexpr size_t kKeepAliveRequests = 1000;

bool wait_for(int fd, short events, milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

std::optional<net::Endpoint> endpoint_of(const sockaddr_storage& ss) {
  net::Endpoint e;
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
    e.address = net::ipv4(b[0], b[1], b[2], b[3]);
    e.port = ntohs(a.sin_port);
    return e;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    std::copy(a.sin6_addr.s6_addr, a.sin6_addr.s6_addr + 16, e.address.begin());
    e.port = ntohs(a.sin6_port);
    return e;
  }
  return std::nullopt;
}

std::string ip_text(const sockaddr_storage& ss, int* port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    *port = ntohs(a.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    *port = ntohs(a.sin6_port);
  }
  return buf;
}

// The user owning the client's socket; unknown clients share one bucket.
constexpr uint32_t kUnknownUser = UINT32_MAX;
uint32_t client_user(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t ll = sizeof local, pl = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) {
    return kUnknownUser;
  }
  auto ours = endpoint_of(local);
  auto theirs = endpoint_of(peer);
  if (!ours || !theirs) return kUnknownUser;
  auto table = net::read_connection(*ours, *theirs);
  if (!table) return kUnknownUser;
  return net::peer_owner(*table, *ours, *theirs).value_or(kUnknownUser);
}

// A socket stream whose reads stop once the current request's deadline has passed.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, ConnectionState& state, milliseconds request_deadline)
      : fd_(fd), state_(state), request_deadline_(request_deadline) {}

  bool is_readable() const override { return wait_for(fd_, POLLIN, budget()); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, kIoTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (!state_.deadline) state_.deadline = Clock::now() + request_deadline_;
    if (Clock::now() >= *state_.deadline || !wait_for(fd_, POLLIN, budget())) {
      // Out of time, whichever limit ran out: the rest of this request must not be read as the
      // next one on the same connection.
      state_.expired = true;
      return -1;
    }
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    port = 0;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = ip_text(ss, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    port = 0;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = ip_text(ss, &port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Time left for the next read: the per-read limit, cut short by the request's deadline.
  milliseconds budget() const {
    if (!state_.deadline) return kIoTimeout;
    // Rounded up: poll must not wake before the deadline.
    auto left = std::chrono::ceil<milliseconds>(*state_.deadline - Clock::now());
    return std::clamp(left, milliseconds(0), kIoTimeout);
  }

  int fd_;
  ConnectionState& state_;
  milliseconds request_deadline_;
};

// Closing with unread input would reset the connection and could destroy the answer before the
// client reads it: end our side first, then drain a little of what is still coming.
void close_gently(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[16384];
  auto until = Clock::now() + milliseconds(200);
  size_t drained = 0;
  while (drained < (256u << 10)) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !wait_for(fd, POLLIN, left)) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void GuardedServer::request_read() {
  if (t_connection) t_connection->deadline.reset();
}

void GuardedServer::close_after_answer() {
  if (t_connection) t_connection->close = true;
}

bool GuardedServer::admit(uint32_t uid) {
  if (uid == 0 || uid == ::geteuid()) return true;
  std::lock_guard lock(mu_);
  size_t& open = foreign_open_[uid];
  if (open >= limits_.per_foreign_user) return false;
  ++open;
  return true;
}

void GuardedServer::release(uint32_t uid) {
  if (uid == 0 || uid == ::geteuid()) return;
  std::lock_guard lock(mu_);
  if (--foreign_open_[uid] == 0) foreign_open_.erase(uid);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const uint32_t uid = client_user(sock);
  if (!admit(uid)) {
    ::close(sock);
    return false;
  }
  ConnectionState state;
  t_connection = &state;
  bool ok = false;
  for (size_t served = 0; served < kKeepAliveRequests; ++served) {
    if (!wait_for(sock, POLLIN, kKeepAlive)) break;
    DeadlineStream stream(sock, state, limits_.request_deadline);
    state.deadline.reset();
    bool closed = false;
    ok = process_request(stream, served + 1 == kKeepAliveRequests, closed, {});
    // The library answers a request that did not arrive in time with 400 and would wait for the
    // next one on the same connection: the rest of the slow one.
    if (!ok || closed || state.close || state.expired) break;
  }
  t_connection = nullptr;
  release(uid);
  close_gently(sock);
  return ok;
}

}  // namespace tvl::serve
