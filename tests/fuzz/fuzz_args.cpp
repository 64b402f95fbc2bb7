// Argument decoding must turn any JSON object into either a bound body or an "invalid args"
// message — never a crash, never a body run with half-decoded arguments.
#include <cstdint>
#include <string>

#include "shell/dispatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvl::json args = tvl::json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  const tvl::CommandContext context{tvl::AppContext::with_resource_dir(std::nullopt), nullptr};
  for (const auto& spec : tvl::command_table()) {
    try {
      // Binding only: the bodies reach the daemon and other programs.
      auto body = spec.bind(tvl::Args(spec.name, args), context);
      if (!body) __builtin_trap();
    } catch (const tvl::ArgError& e) {
      std::string msg = e.what();
      if (msg.rfind("invalid args `", 0) != 0) __builtin_trap();
    }
  }
  return 0;
}
