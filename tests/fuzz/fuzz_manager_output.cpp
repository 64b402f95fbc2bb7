// The manager's output, whatever it prints, becomes a value or one message; never a crash. The
// first byte picks the exit code, the rest splits into stdout and stderr at the first NUL.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "manager/manager_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::optional<int> code;
  if (data[0] != 0xff) code = data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string_view out = rest.substr(0, nul);
  std::string_view err = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  auto r = tvl::manager::interpret_output(out, err, code);
  if (r.ok()) {
    if (code != 0) __builtin_trap();  // a failed run is never a success
    (void)r.value().dump(-1, ' ', false, tvl::json::error_handler_t::strict);
  } else if (!tvl::utf8::is_valid(r.error())) {
    __builtin_trap();  // shown as text in the panel (an empty "error" from the manager stays empty)
  }
  return 0;
}
