#pragma once
// One thread per connection, up to a cap: a call waiting 150 s on the daemon, or an open
// event stream, must never hold up another request the way a small fixed pool would.
#include <httplib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace tvl::serve {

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

}  // namespace tvl::serve
