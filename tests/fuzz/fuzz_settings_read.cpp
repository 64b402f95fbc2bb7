// Any config.json content reads without a crash, and what it gives can be written back and read
// again to the same document (a toggle write never loses the rest of the file).
#include <cstdint>
#include <string_view>

#include "settings/user_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tvl::json doc = tvl::settings::parse_user_config(text);
  if (!doc.is_object()) doc = tvl::json::object();
  tvl::json& app = doc["appSettings"];
  if (!app.is_object()) app = tvl::json::object();
  app["trayVisible"] = false;
  std::string written;
  try {
    written = tvl::settings::serialise(doc);
  } catch (const tvl::json::exception&) {
    return 0;  // not UTF-8 inside a string: the write reports it
  }
  if (tvl::settings::parse_user_config(written) != doc) __builtin_trap();
  return 0;
}
