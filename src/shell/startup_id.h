#pragma once
// Startup notification ids: what a launcher hands the app so its window may take the focus.
// X11 ids end in "_TIME<server time of the user's action>"; a window presented with that time
// passes focus-stealing prevention, one presented with 0 is flagged as a buggy client.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::shell {

// The user's action time in an id, or none (no "_TIME" part, not a number, 0 or out of range).
std::optional<uint32_t> startup_id_time(std::string_view id);

}  // namespace tvl::shell
