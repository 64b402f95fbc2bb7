#pragma once
// The account commands the panel calls: watching the login code's ticket (see ticket_watch.h).
#include <cstdint>
#include <string>

#include "common/command_result.h"

namespace tvl::account {

// Watches ticket `id` with the user's access token until it is redeemed, expires (at
// `expires_at_ms`, ms since the epoch), the token is refused or the watch is replaced; answers
// as TicketWatch::watch.
CommandResult ticket_watch(const std::string& id, const std::string& access_token,
                           uint64_t expires_at_ms);

// Ends the ticket's watch (the page was hidden, signed out, disconnected or has a new ticket).
CommandResult ticket_watch_stop(const std::string& id);

}  // namespace tvl::account
