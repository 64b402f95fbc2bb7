#pragma once
// The outcome of every command: a JSON value, or one message shown to the user unchanged.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "common/result.h"

namespace tvl {

using json = nlohmann::json;

class CommandResult {
 public:
  static CommandResult success(json value) { return CommandResult(true, std::move(value), {}); }
  static CommandResult failure(std::string message) {
    return CommandResult(false, nullptr, std::move(message));
  }

  bool ok() const { return ok_; }
  const json& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  CommandResult(bool ok, json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  json value_;
  std::string error_;
};

}  // namespace tvl
