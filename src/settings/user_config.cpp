#include "settings/user_config.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/file_read.h"
#include "common/utf8.h"

namespace tvl::settings {
namespace fs = std::filesystem;

namespace {

// Deeper documents are treated as unreadable: writing them back would recurse without bound.
constexpr int kMaxDepth = 128;
// The toggles take a few hundred bytes; anything near this is not a settings file.
constexpr size_t kMaxConfigBytes = 1 << 20;

bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool setting_from(const json& config, std::string_view key) {
  if (!config.is_object()) return true;
  auto s = config.find("appSettings");
  if (s == config.end() || !s->is_object()) return true;
  auto v = s->find(std::string(key));
  if (v == s->end() || !v->is_boolean()) return true;
  return v->get<bool>();
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<void> write_in_place(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(errno_text(errno));
  bool ok = write_all(fd, bytes);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Unexpected(errno_text(err));
  return {};
}

// Replaces the file's content so a reader or a crash never sees it half written: a temporary file
// beside it, flushed to disk, then renamed over it. The file's permissions stay as they were. A
// link is followed so the target is replaced, not the link. Where no temporary file can be
// created beside it (a folder we may not write), the content is written in place.
Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  // A file made read-only stays as it is, as a write in place would leave it.
  if (existed && S_ISREG(st.st_mode) &&
      ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return Unexpected(errno_text(errno));
  }

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return write_in_place(target, bytes);

  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Result<void>(Unexpected(errno_text(err)));
  };
  if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Unexpected(errno_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Unexpected(errno_text(err));
  }
  // Make the rename itself durable; the content is already in place if this fails.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// An advisory lock on a file beside config.json, so two app processes do not lose each other's
// toggles. Best effort: without it the in-process lock still orders this process's writes.
class SidecarLock {
 public:
  explicit SidecarLock(const fs::path& path) {
    // Not through a link: another user's planted link must not make us create or lock their file.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~SidecarLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  SidecarLock(const SidecarLock&) = delete;
  SidecarLock& operator=(const SidecarLock&) = delete;

 private:
  int fd_ = -1;
};

// Temporary files of writers that were killed before their rename (".config.json.tmp-PID-N"
// with PID no longer running). Called under the lock, so no live writer of ours is mid-write.
void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(entry.path().c_str());
  }
}

std::mutex& write_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

json parse_user_config(std::string_view text) {
  if (!utf8::is_valid(text) || !nesting_within_limit(text)) return json::object();
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return json::object();
  return parsed;
}

fs::path home_from_env(const char* home_value) { return home_value ? fs::path(home_value) : "/"; }

fs::path user_config_path(const fs::path& home) { return home / ".tavelune" / "config.json"; }

json read_user_config(const fs::path& home) {
  std::string text;
  if (read_regular_file(user_config_path(home), kMaxConfigBytes, &text) != ReadOutcome::kOk) {
    return json::object();
  }
  return parse_user_config(text);
}

bool app_setting_bool(const fs::path& home, std::string_view key) {
  return setting_from(read_user_config(home), key);
}

json app_settings(const fs::path& home) {
  json config = read_user_config(home);
  return json{{"autostart", setting_from(config, "autostart")},
              {"trayVisible", setting_from(config, "trayVisible")},
              {"autoOpenConsole", setting_from(config, "autoOpenConsole")}};
}

std::string serialise(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::strict);
}

Result<void> write_app_setting(const fs::path& home, std::string_view key, bool value) {
  std::lock_guard in_process(write_mutex());
  fs::path path = user_config_path(home);
  // The folder also holds the daemon's API token.
  if (auto made = create_private_dir(path.parent_path()); !made) return made;
  SidecarLock across_processes(path.parent_path() / "config.json.lock");
  remove_stale_temporaries(path);

  // What cannot be read as a settings file is left alone rather than replaced: a link to a device
  // would otherwise be renamed over, and a large file of someone else's would be lost.
  std::string text;
  json document = json::object();
  switch (read_regular_file(path, kMaxConfigBytes, &text)) {
    case ReadOutcome::kOk: document = parse_user_config(text); break;
    case ReadOutcome::kNotRegular:
      // A folder there makes the write fail with the system's own words below.
      if (!fs::is_directory(path)) return Unexpected(path.string() + " is not a regular file");
      break;
    case ReadOutcome::kTooLarge: return Unexpected(path.string() + " is larger than 1 MiB");
    case ReadOutcome::kMissing:
    case ReadOutcome::kReadError: break;
  }
  if (!document.is_object()) document = json::object();
  json& app = document["appSettings"];
  // Null, missing, or any other non-object (a string, a number) becomes an object.
  if (!app.is_object()) app = json::object();
  app[std::string(key)] = value;

  std::string bytes;
  try {
    bytes = serialise(document);
  } catch (const json::exception& e) {
    return Unexpected(e.what());
  }
  return replace_file(path, bytes);
}

fs::path user_config_path() { return user_config_path(home_from_env(std::getenv("HOME"))); }
json read_user_config() { return read_user_config(home_from_env(std::getenv("HOME"))); }
bool app_setting_bool(std::string_view key) {
  return app_setting_bool(home_from_env(std::getenv("HOME")), key);
}
Result<void> write_app_setting(std::string_view key, bool value) {
  return write_app_setting(home_from_env(std::getenv("HOME")), key, value);
}
json app_settings() { return app_settings(home_from_env(std::getenv("HOME"))); }

}  // namespace tvl::settings
