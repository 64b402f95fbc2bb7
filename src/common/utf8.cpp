#include "common/utf8.h"

#include <cstdint>

namespace tvl::utf8 {
namespace {

// What a lead byte asks of the bytes after it: how many continuation bytes, and the range the
// first of them must fall in (narrower after E0, ED, F0 and F4). `need` is 0 for a byte that
// cannot lead a sequence.
struct Lead {
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
};

Lead lead(uint8_t c) {
  Lead l;
  if (c >= 0xC2 && c <= 0xDF) {
    l.need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    l.need = 2;
    if (c == 0xE0) l.lo = 0xA0;
    if (c == 0xED) l.hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    l.need = 3;
    if (c == 0xF0) l.lo = 0x90;
    if (c == 0xF4) l.hi = 0x8F;
  }
  return l;
}

// How many of the continuation bytes after s[i] that `l` asks for are there and fit, in a row.
size_t continued(std::string_view s, size_t i, const Lead& l) {
  size_t k = 1;
  for (; k <= l.need && i + k < s.size(); ++k) {
    auto x = static_cast<uint8_t>(s[i + k]);
    if (k == 1 ? (x < l.lo || x > l.hi) : (x < 0x80 || x > 0xBF)) break;
  }
  return k - 1;
}

// Length of the valid sequence starting at s[i], or 0 when it is invalid.
size_t valid_len(std::string_view s, size_t i) {
  auto c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) return 1;
  Lead l = lead(c);
  if (l.need == 0 || continued(s, i, l) < l.need) return 0;
  return l.need + 1;
}

// Number of bytes of the maximal invalid subpart at s[i] (at least 1).
size_t invalid_len(std::string_view s, size_t i) {
  Lead l = lead(static_cast<uint8_t>(s[i]));
  return l.need == 0 ? 1 : continued(s, i, l) + 1;
}

uint32_t code_point(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_len(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_len(s, i);
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = valid_len(s, start);
    if (n == 0 || !is_space(code_point(s, start, n))) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    size_t b = end - 1;
    while (b > start && is_continuation(s[b])) --b;
    size_t n = valid_len(s, b);
    if (n != end - b || !is_space(code_point(s, b, n))) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string_view prefix_on_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  while (end > 0 && is_continuation(s[end])) --end;
  return s.substr(0, end);
}

std::string_view suffix_on_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t start = s.size() - max_bytes;
  while (start < s.size() && is_continuation(s[start])) ++start;
  return s.substr(start);
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && is_continuation(s[i])) ++i;
  }
  return s.substr(0, i);
}

}  // namespace tvl::utf8
