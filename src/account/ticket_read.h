#pragma once
// One read of a pairing ticket's row from the account service's REST interface, made as the
// page's own client makes it: the publishable key, and the signed-in user's access token, under
// which the service shows an account only its own tickets.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "account/ticket_watch.h"

namespace tvl::account {

class TicketHttpReader {
 public:
  TicketHttpReader(std::string endpoint, std::string publishable_key,
                   std::chrono::milliseconds time_limit = std::chrono::seconds(10));
  ~TicketHttpReader();
  TicketHttpReader(const TicketHttpReader&) = delete;
  TicketHttpReader& operator=(const TicketHttpReader&) = delete;

  // Reads keep one connection open between calls, so a watched ticket costs the service a
  // request per period and no new connection (nor, when hosted, a new TLS handshake).
  TicketRead read(const std::string& id, const std::string& token);

 private:
  struct Handle;
  std::string endpoint_;
  std::string key_;
  std::chrono::milliseconds time_limit_;
  std::mutex mu_;
  std::unique_ptr<Handle> handle_;
};

// What an answer means: 401 is a refused token; 200 with a row is the row; anything else is
// nothing. `status` is 0 when no answer came.
TicketRead ticket_read_from(long status, const std::string& body);

}  // namespace tvl::account
