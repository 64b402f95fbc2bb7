#pragma once
// Fan-out of native events to the open /events streams. Each stream owns a queue; emit never
// blocks on a slow reader.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tvl::serve {

class EventHub {
 public:
  class Subscription {
   public:
    // The next event as an SSE frame, or nothing when the wait timed out.
    std::optional<std::string> next(std::chrono::milliseconds wait) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, wait, [&] { return !frames_.empty(); });
      if (frames_.empty()) return std::nullopt;
      std::string f = std::move(frames_.front());
      frames_.pop_front();
      return f;
    }

   private:
    friend class EventHub;
    void push(const std::string& frame) {
      {
        std::lock_guard lock(mu_);
        // A reader that stopped reading does not grow without bound.
        if (frames_.size() >= 1024) frames_.pop_front();
        frames_.push_back(frame);
      }
      cv_.notify_one();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> frames_;
  };

  std::shared_ptr<Subscription> subscribe() {
    auto s = std::make_shared<Subscription>();
    std::lock_guard lock(mu_);
    subs_.insert(s);
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscription>& s) {
    std::lock_guard lock(mu_);
    subs_.erase(s);
  }
  // data must be one line (compact JSON is).
  void publish(const std::string& event, const std::string& data) {
    std::string frame = "event: " + event + "\ndata: " + data + "\n\n";
    std::lock_guard lock(mu_);
    for (const auto& s : subs_) s->push(frame);
  }
  size_t subscribers() {
    std::lock_guard lock(mu_);
    return subs_.size();
  }

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<Subscription>> subs_;
};

}  // namespace tvl::serve
