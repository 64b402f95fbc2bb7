// Classifying a daemon answer must always give a value or one of the fixed message forms.
#include <cstdint>
#include <string>

#include "daemon/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  long status = 100 + (data[0] | (data[1] << 8)) % 500;
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto r = tvl::daemon::detail::classify(status, "", body, "");
  if (!r.ok()) {
    const std::string& m = r.error();
    bool known = m.rfind("daemon HTTP " + std::to_string(status) + "：", 0) == 0 ||
                 m.rfind("daemon 响应不是合法 JSON：", 0) == 0;
    if (!known || (status < 400 && m.rfind("daemon HTTP", 0) == 0)) __builtin_trap();
  } else if (status >= 400) {
    __builtin_trap();
  }
  return 0;
}
