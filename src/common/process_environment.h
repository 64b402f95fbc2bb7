#pragma once
// A snapshot of an environment as KEY=VALUE entries. Children get an explicit copy of it: the
// process is threaded, so the real environment is only ever read, never changed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl {

class Environment {
 public:
  // The process's own environment, copied now.
  static Environment current();

  Environment() = default;
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  // The value of the first entry named `name`, or none when there is no such entry.
  std::optional<std::string> get(std::string_view name) const;

  // A copy with `name` set to `value`: every earlier entry of that name is dropped.
  Environment with(std::string_view name, std::string_view value) const;

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace tvl
