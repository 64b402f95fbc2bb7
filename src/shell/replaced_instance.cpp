#include "shell/replaced_instance.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tvl::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeleted = " (deleted)";

// Through syscall(): Debian 12's <sys/pidfd.h> declares these without C linkage for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Waits until the process behind `pidfd` has ended (it need not be our child).
bool ended_within(int pidfd, std::chrono::milliseconds wait) {
  pollfd p{pidfd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, static_cast<int>(wait.count())); while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

bool runs_replaced_copy(std::string_view process_exe, const fs::path& own_exe) {
  const std::string& own = own_exe.native();
  return !own.empty() && process_exe.size() == own.size() + kDeleted.size() &&
         process_exe.substr(0, own.size()) == own && process_exe.substr(own.size()) == kDeleted;
}

Result<bool> end_if_replaced(pid_t pid, const fs::path& own_exe, std::chrono::milliseconds grace) {
  if (pid <= 0 || pid == ::getpid()) return false;
  // Held from before the checks, so a pid reused meanwhile is never signalled.
  int fd = pidfd_open(pid);
  if (fd < 0) return errno == ESRCH ? Result<bool>(false) : Unexpected(errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0) return false;  // already gone
  if (st.st_uid != ::geteuid()) return false;
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc + "/exe", ec);
  if (ec || !runs_replaced_copy(exe.native(), own_exe)) return false;

  if (pidfd_send_signal(fd, SIGTERM) != 0) {
    if (errno == ESRCH) return true;
    return Unexpected(errno_text(errno));
  }
  if (ended_within(fd, grace)) return true;
  if (pidfd_send_signal(fd, SIGKILL) != 0 && errno != ESRCH) {
    return Unexpected(errno_text(errno));
  }
  if (ended_within(fd, grace)) return true;
  return Unexpected("it did not end");
}

}  // namespace tvl::shell
