#pragma once
// A snapshot of an environment as KEY=VALUE entries. Children get an explicit copy of it: the
// process is threaded, so the real environment is only ever read, never changed (but for the
// settings made for this process alone, before any thread runs).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl {

// Sets `name` for this process alone unless it is set already (then the user's value stands and
// children inherit it as usual). Call only before any thread starts. Environment::current() leaves
// such a setting out, and so must any other way of starting a program (see launch contexts).
void set_for_this_process_only(const char* name, const char* value);

// The names set that way.
const std::vector<std::string>& this_process_only();

class Environment {
 public:
  // The process's own environment, copied now, without what was set for this process alone.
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
