#include "shell/args.h"

#include <cmath>
#include <charconv>

#include "common/debug_quote.h"

namespace tvl {
namespace {

// Shortest text that reads back as the same number, never in exponent form, with a decimal
// point (80.0, 1.5, 100000000000000000000.0).
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(v.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unit";
  }
}

const json* Args::find(const char* key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

const json& Args::required(const char* key) const {
  const json* v = find(key);
  if (!v) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

std::string Args::string(const char* key) const {
  const json& v = required(key);
  if (!v.is_string()) fail(key, "invalid type: " + describe_unexpected(v) + ", expected a string");
  return v.get<std::string>();
}

bool Args::boolean(const char* key) const {
  const json& v = required(key);
  if (!v.is_boolean()) fail(key, "invalid type: " + describe_unexpected(v) + ", expected a boolean");
  return v.get<bool>();
}

uint64_t Args::unsigned_up_to(const char* key, uint64_t max, const char* type) const {
  const json& v = required(key);
  if (v.is_number_unsigned() || v.is_number_integer()) {
    bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= max
                                       : v.get<int64_t>() >= 0 && v.get<uint64_t>() <= max;
    if (!fits) fail(key, "invalid value: " + describe_unexpected(v) + ", expected " + type);
    return v.get<uint64_t>();
  }
  fail(key, "invalid type: " + describe_unexpected(v) + ", expected " + type);
}

uint16_t Args::u16(const char* key) const {
  return static_cast<uint16_t>(unsigned_up_to(key, UINT16_MAX, "u16"));
}

uint32_t Args::u32(const char* key) const {
  return static_cast<uint32_t>(unsigned_up_to(key, UINT32_MAX, "u32"));
}

uint64_t Args::u53(const char* key) const {
  return unsigned_up_to(key, (uint64_t{1} << 53) - 1, "u53");
}

std::optional<bool> Args::optional_boolean(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return boolean(key);
}

std::optional<uint16_t> Args::optional_u16(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return u16(key);
}

}  // namespace tvl
