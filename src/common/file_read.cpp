#include "common/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tvl {
namespace fs = std::filesystem;

ReadOutcome read_regular_file(const fs::path& path, size_t max_bytes, std::string* out) {
  out->clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ReadOutcome::kMissing;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ReadOutcome::kReadError;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadOutcome::kNotRegular;
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    return ReadOutcome::kTooLarge;
  }
  // The size may change while we read: never take more than the limit.
  char buf[16384];
  ReadOutcome result = ReadOutcome::kOk;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (out->size() + static_cast<size_t>(n) > max_bytes) {
        result = ReadOutcome::kTooLarge;
        break;
      }
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result = ReadOutcome::kReadError;
      break;
    }
  }
  ::close(fd);
  if (result != ReadOutcome::kOk) out->clear();
  return result;
}

Result<void> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return Unexpected(ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Unexpected(std::error_code(errno, std::generic_category()).message());
  }
  if (!fs::is_directory(dir, ec)) {
    return Unexpected(std::error_code(ENOTDIR, std::generic_category()).message());
  }
  return {};
}

}  // namespace tvl
