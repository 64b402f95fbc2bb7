#include "tray/icon_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tvl {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

bool absolute(const std::optional<std::string>& p) { return p && !p->empty() && (*p)[0] == '/'; }

// Ours and private, or why not.
std::string make_private(const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "not a folder of the current user";
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return std::strerror(errno);
  return {};
}

}  // namespace

std::vector<std::string> icon_folder_candidates(const IconFolderInputs& in) {
  std::vector<std::string> out;
  if (absolute(in.runtime_dir)) out.push_back((fs::path(*in.runtime_dir) / "tavelune").string());
  const std::string run_user = "/run/user/" + std::to_string(in.uid);
  std::error_code ec;
  if (fs::is_directory(run_user, ec)) out.push_back(run_user + "/tavelune");
  if (absolute(in.cache_dir)) {
    out.push_back((fs::path(*in.cache_dir) / "tavelune" / "tray").string());
  } else if (absolute(in.home)) {
    out.push_back((fs::path(*in.home) / ".cache" / "tavelune" / "tray").string());
  }
  out.push_back("/tmp/tavelune-" + std::to_string(in.uid));
  return out;
}

std::string first_private_folder(const std::vector<std::string>& candidates, std::string* error) {
  error->clear();
  for (const auto& path : candidates) {
    std::string why = make_private(path);
    if (why.empty()) return path;
    if (!error->empty()) *error += "; ";
    *error += path + ": " + why;
  }
  return {};
}

std::string icon_folder(std::string* error) {
  return first_private_folder(
      icon_folder_candidates({env("XDG_RUNTIME_DIR"), env("XDG_CACHE_HOME"), env("HOME"),
                              static_cast<unsigned>(::getuid())}),
      error);
}

}  // namespace tvl
