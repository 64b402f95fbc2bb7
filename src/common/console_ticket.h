#pragma once
// Console sign-in tickets in ~/.tavelune/console-tickets, kept as the console keeps them
// (resources/app-tools/lib/console-tickets.js): a file named by the ticket's sha256 in hex,
// holding {"expires": ms since the epoch}, in a folder only this user can enter.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvl {

// None for a value that cannot be a ticket (16 to 128 of A-Z a-z 0-9 _ -).
std::optional<std::string> ticket_file_name(std::string_view ticket);

// 32 random bytes as unpadded base64url: how a ticket, and the hand-over's value, are made.
std::optional<std::string> new_ticket_value();

// ~/.tavelune/console-tickets opened (O_DIRECTORY, no link followed at either step), each folder
// checked to be this user's and closed to others. The caller closes the descriptor.
Result<int> open_ticket_folder(const std::filesystem::path& home);

// A fresh ticket, valid for 5 minutes, in the folder the console manager made. The manager's
// next mint sweeps expired ones and keeps the number live under its cap.
Result<std::string> mint_console_ticket(const std::filesystem::path& home);

}  // namespace tvl
