#pragma once
// The login code's ticket, watched for the phone's redemption from here rather than from the page:
// a page that reads it every 2 s wakes WebKit's web and network processes each time, which was
// most of what an open, idle window cost. The page hands the ticket over and sleeps until the
// answer (web/src/account/tickets.ts).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/command_result.h"
#include "common/result.h"

namespace tvl::account {

// One read of a ticket's row.
struct TicketRead {
  enum class Kind { kRow, kUnauthorized, kNothing };
  Kind kind = Kind::kNothing;  // kNothing: no row, a failed request or an answer not understood
  std::string status;
  json device_label;  // as the service has it: a string or null
};

using TicketReader = std::function<TicketRead(const std::string& id, const std::string& token)>;

class TicketWatch {
 public:
  explicit TicketWatch(TicketReader reader,
                       std::chrono::milliseconds period = std::chrono::seconds(2));

  // Waits one period, then reads the ticket, until one of these is answered:
  //   {"status":"redeemed","deviceLabel":…}  the phone used it
  //   {"status":"expired"}                    the time is past expires_at (checked before a read)
  //   {"status":"unauthorized"}               the token was refused: renew it and watch again
  //   {"status":"stopped"}                    a later watch of the ticket or stop() took over
  // Any other answer of the service changes nothing. Each page watches its own ticket (serve mode
  // may have several tabs); at most kMaxWatches run at once, and a watch beyond them fails.
  Result<json> watch(const std::string& id, const std::string& token,
                     std::chrono::system_clock::time_point expires_at);

  // Ends the ticket's watch, if any, within a period (a read under way finishes first).
  void stop(const std::string& id);

  static constexpr size_t kMaxWatches = 8;

 private:
  TicketReader reader_;
  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  std::map<std::string, uint64_t> watches_;  // ticket -> the generation of its one live watch
};

}  // namespace tvl::account
