#include "shell/startup_id.h"

#include <charconv>

namespace tvl::shell {

std::optional<uint32_t> startup_id_time(std::string_view id) {
  auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = id.substr(at + 5);
  if (digits.empty()) return std::nullopt;
  uint32_t time = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (ec != std::errc() || end != digits.data() + digits.size() || time == 0) return std::nullopt;
  return time;
}

}  // namespace tvl::shell
