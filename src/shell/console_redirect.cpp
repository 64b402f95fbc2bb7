#include "shell/console_redirect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace tvl::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "console-open-";
constexpr std::string_view kSuffix = ".html";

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

std::string html_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> random_hex(size_t bytes) {
  unsigned char buf[32];
  if (bytes > sizeof buf) return std::nullopt;
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out.push_back(kHex[buf[i] >> 4]);
    out.push_back(kHex[buf[i] & 15]);
  }
  return out;
}

Unexpected error_text(const char* what, int err) {
  return Unexpected(std::string(what) + ": " + std::strerror(err));
}

// ~/.tavelune opened as a folder of the user's own, never through a link; made 0700 if missing.
Result<int> open_state_dir(const fs::path& home) {
  fs::path dir = home / ".tavelune";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return error_text("cannot create ~/.tavelune", errno);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error_text("cannot open ~/.tavelune", errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    close(fd);
    return Unexpected("~/.tavelune is not a private folder of this user");
  }
  return fd;
}

}  // namespace

bool is_redirect_page_name(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool needs_redirect_page(std::string_view url) {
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
  size_t q = url.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (decoded(pair.substr(0, pair.find('='))) == "ticket") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

std::string redirect_page_html(std::string_view url) {
  std::string a = html_escaped(url);
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + a + "\"><title>CloudCLI</title></head>\n"
         "<body><p>正在打开控制台…… <a href=\"" + a + "\">继续</a></p></body></html>\n";
}

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.native()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<fs::path> write_redirect_page(const fs::path& home, std::string_view url) {
  auto dir = open_state_dir(home);
  if (!dir) return Unexpected(std::move(dir).error());
  int dfd = *dir;
  auto id = random_hex(16);
  if (!id) {
    close(dfd);
    return Unexpected("no random bytes for the page's name");
  }
  std::string name = std::string(kPrefix) + *id + std::string(kSuffix);
  int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    close(dfd);
    return error_text("cannot create the console page", err);
  }
  std::string page = redirect_page_html(url);
  std::string_view left = page;
  int err = 0;
  if (fchmod(fd, 0600) != 0) err = errno;
  while (err == 0 && !left.empty()) {
    ssize_t n = write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) unlinkat(dfd, name.c_str(), 0);
  close(dfd);
  if (err != 0) return error_text("cannot write the console page", err);
  return home / ".tavelune" / name;
}

size_t sweep_redirect_pages(const fs::path& home) {
  int dfd = open((home / ".tavelune").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return 0;
  }
  size_t removed = 0;
  while (dirent* e = readdir(d)) {
    if (!is_redirect_page_name(e->d_name)) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
  }
  closedir(d);
  return removed;
}

}  // namespace tvl::shell
