#include "common/process_environment.h"

#include <glib.h>

namespace tvl {
namespace {

bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

std::vector<std::string>& own_settings() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_this_process_only(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, FALSE);
  own_settings().emplace_back(name);
}

const std::vector<std::string>& this_process_only() { return own_settings(); }

Environment Environment::current() {
  std::vector<std::string> entries;
  gchar** env = g_get_environ();
  for (gchar** e = env; e && *e; ++e) {
    std::string_view entry(*e);
    bool ours = false;
    for (const auto& name : own_settings()) ours = ours || names(entry, name);
    if (!ours) entries.emplace_back(entry);
  }
  g_strfreev(env);
  return Environment(std::move(entries));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (names(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

Environment Environment::with(std::string_view name, std::string_view value) const {
  std::vector<std::string> entries;
  entries.reserve(entries_.size() + 1);
  for (const auto& entry : entries_) {
    if (!names(entry, name)) entries.push_back(entry);
  }
  entries.push_back(std::string(name) + "=" + std::string(value));
  return Environment(std::move(entries));
}

}  // namespace tvl
