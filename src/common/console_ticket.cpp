/*
 * Mints a short-lived login ticket for the console. The caller gets the random value itself, while
 * the disk holds only its expiry time in a file named by the value's SHA-256, so listing the
 * folder does not reveal a usable ticket. The folders are opened step by step as descriptors, and
 * the file is created, renamed or removed relative to the last one.
 */
#include "common/console_ticket.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tvl {
namespace {

// As console-tickets.js: TTL_MS.
constexpr std::chrono::minutes kTicketLife{5};

// Takes the error number as a value because clean-up calls may change errno before the message is
// made.
Unexpected error_text(const std::string& what, int err) {
  return Unexpected(what + "：" + std::strerror(err));
}

// A folder of this user's own that others cannot enter, opened without following a link.
Result<int> open_private_dir(int at, const char* name, const std::string& shown) {
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error_text("无法打开 " + shown, errno);
  struct stat st {};
  // Checked on the open descriptor, so the folder tested is the one used afterwards. Mode 0700
  // passes; 0750 fails, since 0750 & 077 leaves 050.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return Unexpected(shown + " 不是本用户的私有文件夹");
  }
  return fd;
}

// n random bytes as unpadded base64url, as Node's toString('base64url') writes them.
std::optional<std::string> random_base64url(size_t n) {
  std::string bytes(n, '\0');
  // Fewer bytes than asked for counts as failure, so a value is never partly zeros left from the
  // initial fill.
  if (getrandom(bytes.data(), n, 0) != static_cast<ssize_t>(n)) return std::nullopt;
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), n);
  std::string out;
  // 32 bytes encode to 44 characters with one '=', leaving 43; 8 bytes leave 11.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '=') continue;
    out.push_back(*c == '+' ? '-' : *c == '/' ? '_' : *c);
  }
  g_free(text);
  return out;
}

}  // namespace

std::optional<std::string> ticket_file_name(std::string_view ticket) {
  // A value from new_ticket_value has 43 characters of this alphabet and so passes, which
  // mint_console_ticket relies on when it dereferences the name.
  const bool plausible = ticket.size() >= 16 && ticket.size() <= 128 && std::ranges::all_of(ticket, [](char c) {
                           return g_ascii_isalnum(c) || c == '_' || c == '-';
                         });
  if (!plausible) return std::nullopt;
  // The length is passed because a string_view need not end in a null byte.
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, ticket.data(), static_cast<gssize>(ticket.size()));
  std::string name(hash);
  g_free(hash);
  return name;
}

std::optional<std::string> new_ticket_value() { return random_base64url(32); }

// The caller owns the returned descriptor and must close it. Neither folder is created here, so a
// missing one is an error.
Result<int> open_ticket_folder(const std::filesystem::path& home) {
  auto state = open_private_dir(AT_FDCWD, (home / ".tavelune").c_str(), "~/.tavelune");
  if (!state) return Unexpected(std::move(state).error());
  auto tickets = open_private_dir(*state, "console-tickets", "~/.tavelune/console-tickets");
  close(*state);
  return tickets;
}

Result<std::string> mint_console_ticket(const std::filesystem::path& home) {
  const auto ticket = new_ticket_value();
  const auto temp = random_base64url(8);
  if (!ticket || !temp) return error_text("无法生成控制台登录凭证", errno);
  auto folder = open_ticket_folder(home);
  if (!folder) return Unexpected(std::move(folder).error());
  const int dir = *folder;
  const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                           (std::chrono::system_clock::now() + kTicketLife).time_since_epoch())
                           .count();
  const std::string content = "{\"expires\":" + std::to_string(expires) + "}";
  // Written aside and renamed into place, so the console never reads half a file; a leftover
  // dot-file is swept by the manager.
  const std::string temp_name = "." + *temp + ".tmp";
  // O_EXCL refuses a name that already exists, and 0600 keeps the file to this user from the
  // start.
  int fd = openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  int err = errno;
  // Closing can still report a failed write. The error is replaced only if all went well so far,
  // so the first cause is the one shown.
  if (fd >= 0 && close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && renameat(dir, temp_name.c_str(), dir, ticket_file_name(*ticket)->c_str()) != 0) ok = false, err = errno;
  // fd is closed by now but still tells that the temporary file was created and has to go.
  if (!ok && fd >= 0) unlinkat(dir, temp_name.c_str(), 0);
  close(dir);
  if (!ok) return error_text("无法写入控制台登录凭证", err);
  return *ticket;
}

}  // namespace tvl
