#pragma once
// An httplib server that a hostile local client cannot wear down: each request must arrive whole
// within a deadline (not just byte by byte), a client user other than ours holds only a few
// connections at once, and a refused request ends its connection without its body being read.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace tvl::serve {

struct ConnectionLimits {
  std::chrono::milliseconds request_deadline{10'000};  // request line, headers and body
  size_t per_foreign_user = 16;  // open connections of one user who is neither us nor root
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits = {}) : limits_(limits) {}

  // Called from the request's handler on its connection's thread.
  // The request has been read: what follows (a call waiting on the daemon, an event stream) has
  // no deadline.
  static void request_read();
  // Answer, then close without reading what the client still sends.
  static void close_after_answer();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool admit(uint32_t uid);
  void release(uint32_t uid);

  const ConnectionLimits limits_;
  std::mutex mu_;
  std::map<uint32_t, size_t> foreign_open_;
};

}  // namespace tvl::serve
