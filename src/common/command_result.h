#pragma once
// The outcome of every command: a JSON value, or one message shown to the user unchanged.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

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

// Result of a step that returns nothing on success.
struct Status {
  static Status success() { return Status{}; }
  static Status failure(std::string message) { return Status{std::move(message)}; }
  bool ok() const { return !error.has_value(); }
  std::optional<std::string> error;
};

}  // namespace tvl
