#pragma once
// A console sign-in ticket's file name in ~/.tavelune/console-tickets, as the console names it
// (resources/app-tools/lib/console-tickets.js): the sha256 of the ticket in hex.
#include <optional>
#include <string>
#include <string_view>

namespace tvl {

// None for a value that cannot be a ticket (16 to 128 of A-Z a-z 0-9 _ -).
std::optional<std::string> ticket_file_name(std::string_view ticket);

}  // namespace tvl
