/*
 * Polls a ticket on the caller's thread until there is a final answer. Each watch takes a new
 * number and stores it under its ticket, and it is live only while the map still holds that
 * number. A later watch or a stop changes the entry and wakes the sleepers through cv_; mu_ guards
 * the map and the counter.
 */
#include "account/ticket_watch.h"

#include <utility>

namespace tvl::account {

TicketWatch::TicketWatch(TicketReader reader, std::chrono::milliseconds period)
    : reader_(std::move(reader)), period_(period) {}

Result<json> TicketWatch::watch(const std::string& id, const std::string& token,
                                std::chrono::system_clock::time_point expires_at) {
  std::unique_lock lock(mu_);
  // Replacing a ticket's own watch is allowed even at the limit, as it takes over the same entry.
  if (!watches_.contains(id) && watches_.size() >= kMaxWatches) {
    return Unexpected("同时等待扫码的登录码过多：请关闭多余的面板页面后重试");
  }
  const uint64_t mine = ++next_;
  watches_[id] = mine;
  cv_.notify_all();  // the earlier watch of this ticket ends now
  // If the first watch has number 1 and a second stores 2, the first finds 2 and knows it is over.
  const auto replaced = [&] {
    const auto it = watches_.find(id);
    return it == watches_.end() || it->second != mine;
  };
  const auto end = [&](const char* status) -> json {
    // A replaced watch must leave the entry alone, since it now belongs to its successor.
    if (!replaced()) watches_.erase(id);
    return {{"status", status}};
  };
  for (;;) {
    if (cv_.wait_for(lock, period_, replaced)) return end("stopped");
    if (std::chrono::system_clock::now() > expires_at) return end("expired");
    // The read can take seconds, and holding the lock would block stop() and the other watches.
    lock.unlock();
    const TicketRead read = reader_(id, token);
    lock.lock();
    // An answer that arrives after a later watch took over is not this watch's to give.
    if (replaced()) return end("stopped");
    if (read.kind == TicketRead::Kind::kUnauthorized) return end("unauthorized");
    if (read.kind == TicketRead::Kind::kRow && read.status == "redeemed") {
      json answer = end("redeemed");
      answer["deviceLabel"] = read.device_label;
      return answer;
    }
  }
}

void TicketWatch::stop(const std::string& id) {
  std::lock_guard lock(mu_);
  watches_.erase(id);
  cv_.notify_all();
}

}  // namespace tvl::account
