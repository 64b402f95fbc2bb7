#pragma once
// Decoding of a call's named arguments, with the failure texts the panel shows unchanged.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/command_result.h"

namespace tvl {

// Thrown while decoding; carries the complete "invalid args …" message.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(std::string_view command, const json& object) : command_(command), object_(object) {}

  std::string string(const char* key) const;
  bool boolean(const char* key) const;
  uint16_t u16(const char* key) const;
  uint32_t u32(const char* key) const;
  uint64_t u53(const char* key) const;  // any whole number JavaScript holds exactly
  std::optional<bool> optional_boolean(const char* key) const;
  std::optional<uint16_t> optional_u16(const char* key) const;

 private:
  const json* find(const char* key) const;
  const json& required(const char* key) const;
  // A whole number from 0 to max; `type` names the expected kind in the failure text.
  uint64_t unsigned_up_to(const char* key, uint64_t max, const char* type) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

  std::string command_;
  const json& object_;
};

// How a JSON value is described in a type-mismatch reason, e.g. "string \"x\"" or "map".
std::string describe_unexpected(const json& value);

}  // namespace tvl
