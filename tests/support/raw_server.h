#pragma once
// A loopback TCP server for client tests: records each request's bytes and answers with scripted
// raw bytes, optionally after a pause or in pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvl::test {

struct Script {
  std::string head;                         // sent first (after delay_before)
  std::chrono::milliseconds delay_before{0};
  std::string tail;                         // sent after delay_middle
  std::chrono::milliseconds delay_middle{0};
  bool close_after = true;
};

class RawServer {
 public:
  explicit RawServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : handlers_) t.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handlers_.emplace_back([this, c] { serve(c); });
    }
  }
  bool sleep_unless_stopped(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void serve(int c) {
    std::string req;
    char buf[4096];
    // Read until the header ends and the announced body has arrived.
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, n);
      auto end = req.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t need = 0;
      auto cl = req.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) need = std::stoul(req.substr(cl + 16));
      if (req.size() >= end + 4 + need) break;
    }
    {
      std::lock_guard l(mu_);
      requests_.push_back(req);
    }
    if (sleep_unless_stopped(script_.delay_before)) {
      ::send(c, script_.head.data(), script_.head.size(), MSG_NOSIGNAL);
      if (sleep_unless_stopped(script_.delay_middle)) {
        ::send(c, script_.tail.data(), script_.tail.size(), MSG_NOSIGNAL);
      }
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> handlers_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

inline std::string http(int status, const std::string& body, const std::string& reason = "X") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace tvl::test
