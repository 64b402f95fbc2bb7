#pragma once
// Opening a console address that carries a sign-in ticket. The ticket must not reach a browser's
// command line, where every local user can read it (/proc/<pid>/cmdline), and the browser may be
// one that cannot read hidden folders of the home directory (a snap or Flatpak browser). So the
// ticket is handed to the console through the user's own ticket folder
// (~/.tavelune/console-tickets, 0700) and the browser is given the address without it; the console
// signs such a browser in only over a connection whose socket belongs to the desktop user.
// Display-free so the rules are tested without a window.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvl::shell {

// Whether this (already vetted, see external_url_for_opener) address is a ticket-bearing
// address on this machine's loopback: http(s), host localhost, 127.0.0.1 or [::1], and a query
// parameter named "ticket". Other addresses open as they are.
bool carries_loopback_ticket(std::string_view url);

// The value of the query parameter "ticket", percent-decoded as the console reads it; none
// without one.
std::optional<std::string> ticket_of(std::string_view url);

// The address without its ticket parameter (and without a fragment).
std::string without_ticket(std::string_view url);

// Hands the ticket of url over to the desktop user's browser: its file in
// home/.tavelune/console-tickets (named by the ticket's sha256) becomes "desktop-" + the sha256 of
// a fresh random value, so the ticket no longer signs in by its value and the console spends it
// only on a connection of this user that brings that value. The folders must be this user's own
// and closed to others; nothing is followed through a link. Answers the address to give the
// browser (without the ticket, with "handover=<value>"), or why not.
Result<std::string> hand_over_ticket(const std::filesystem::path& home, std::string_view url);

}  // namespace tvl::shell
