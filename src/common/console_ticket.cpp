#include "common/console_ticket.h"

#include <glib.h>

#include <algorithm>

namespace tvl {

std::optional<std::string> ticket_file_name(std::string_view ticket) {
  const bool plausible = ticket.size() >= 16 && ticket.size() <= 128 && std::ranges::all_of(ticket, [](char c) {
                           return g_ascii_isalnum(c) || c == '_' || c == '-';
                         });
  if (!plausible) return std::nullopt;
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, ticket.data(), static_cast<gssize>(ticket.size()));
  std::string name(hash);
  g_free(hash);
  return name;
}

}  // namespace tvl
