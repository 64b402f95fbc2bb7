#include "shell/console_handover.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/console_ticket.h"

namespace tvl::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHandedOver = "desktop-";
constexpr std::string_view kHandoverParameter = "handover";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(lower(c));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// As the console reads query names (URLSearchParams): percent-decoded, "+" a space.
std::string decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lowered(host);
  if (h == "localhost" || h == "localhost." || h == "[::1]" || h == "[0:0:0:0:0:0:0:1]") return true;
  // 127.0.0.0/8 as a dotted quad.
  int parts = 0;
  size_t start = 0;
  for (size_t i = 0; i <= h.size(); ++i) {
    if (i < h.size() && h[i] >= '0' && h[i] <= '9') continue;
    if (i < h.size() && h[i] != '.') return false;
    std::string_view part = std::string_view(h).substr(start, i - start);
    if (part.empty() || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    start = i + 1;
  }
  return parts == 4;
}

// The query's name=value pairs, before any fragment.
std::vector<std::string_view> query_pairs(std::string_view url) {
  std::vector<std::string_view> out;
  size_t q = url.find('?');
  if (q == std::string_view::npos || q > url.find('#')) return out;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t amp = query.find('&');
    out.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

bool is_ticket_pair(std::string_view pair) { return decoded(pair.substr(0, pair.find('='))) == "ticket"; }

Unexpected error_text(const std::string& what, int err) { return Unexpected(what + "：" + std::strerror(err)); }

}  // namespace

bool carries_loopback_ticket(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && lowered(url.substr(0, scheme.size())) == scheme) {
      rest = url.substr(scheme.size());
    }
  }
  if (rest.empty()) return false;
  size_t end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (!is_loopback_host(host)) return false;
  for (std::string_view pair : query_pairs(url)) {
    if (is_ticket_pair(pair)) return true;
  }
  return false;
}

std::optional<std::string> ticket_of(std::string_view url) {
  for (std::string_view pair : query_pairs(url)) {
    size_t eq = pair.find('=');
    if (is_ticket_pair(pair)) return decoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string without_ticket(std::string_view url) {
  std::string out(url.substr(0, std::min(url.find('?'), url.find('#'))));
  char sep = '?';
  for (std::string_view pair : query_pairs(url)) {
    if (is_ticket_pair(pair)) continue;
    out.push_back(sep);
    out.append(pair);
    sep = '&';
  }
  return out;
}

Result<std::string> hand_over_ticket(const fs::path& home, std::string_view url) {
  auto ticket = ticket_of(url);
  const auto name = ticket ? ticket_file_name(*ticket) : std::nullopt;
  if (!name) return Unexpected("控制台地址中的登录凭证无效");
  // The address the browser opens carries a fresh random value and the ticket's file is renamed
  // after its hash: only a request with that value spends it, not one some other site redirects
  // to the bare sign-in address.
  auto value = new_ticket_value();
  if (!value) return error_text("无法交出控制台登录凭证", errno);
  // The value is made as a ticket is, so its file is named by the same rule.
  const std::string handed = std::string(kHandedOver) + ticket_file_name(*value).value();

  auto tickets = open_ticket_folder(home);
  if (!tickets) return Unexpected(std::move(tickets).error());
  // One step, so of two openers with one ticket only one hands it over.
  int rc = renameat2(*tickets, name->c_str(), *tickets, handed.c_str(), RENAME_NOREPLACE);
  int err = errno;
  close(*tickets);
  if (rc != 0) {
    if (err == ENOENT) return Unexpected("控制台登录凭证已使用或已过期，请稍后重试");
    return error_text("无法交出控制台登录凭证", err);
  }
  std::string address = without_ticket(url);
  // Before any fragment, which without_ticket has already dropped.
  address += address.find('?') == std::string::npos ? '?' : '&';
  return address + std::string(kHandoverParameter) + "=" + *value;
}

}  // namespace tvl::shell
