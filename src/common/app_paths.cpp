/*
 * Looks for the resources folder in up to three places and remembers either the first that exists
 * or the reason there is none. The search runs once, in from_executable; resources() only repeats
 * its outcome, so a folder that appears later is not noticed by an existing context.
 */
#include "common/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifndef TAVELUNE_INSTALLED_RESOURCES
#define TAVELUNE_INSTALLED_RESOURCES "/usr/local/share/tavelune/resources"
#endif

namespace tvl {
namespace fs = std::filesystem;

Result<fs::path> current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Unexpected(ec.message());
  return p;
}

fs::path home_dir() {
  const char* h = std::getenv("HOME");
  return h ? fs::path(h) : fs::path("/");
}

AppContext AppContext::from_executable() {
  auto exe = current_exe();
  // When the executable's path is unknown, both places relative to it are skipped and only the
  // installed one is tried.
  if (const auto* p = exe ? &*exe : nullptr) {
    std::error_code ec;
    fs::path beside = p->parent_path() / "resources";
    if (fs::is_directory(beside, ec)) return with_resource_dir(beside);
    // An installed tree, wherever it was unpacked or moved: <prefix>/bin/../share/tavelune.
    fs::path relative = (p->parent_path() / ".." / "share" / "tavelune" / "resources").lexically_normal();
    // The path was shortened as text: /opt/t/bin/../share/tavelune/resources becomes
    // /opt/t/share/tavelune/resources.
    if (fs::is_directory(relative, ec)) return with_resource_dir(relative);
  }
  std::error_code ec;
  fs::path installed = TAVELUNE_INSTALLED_RESOURCES;
  if (fs::is_directory(installed, ec)) return with_resource_dir(installed);
  // A failure to find the executable is reported first, as it also ruled out the relative places.
  std::string why = !exe ? exe.error()
                        : "no resources folder beside the executable or at " + installed.string();
  return with_resource_dir(std::nullopt, why);
}

AppContext AppContext::with_resource_dir(std::optional<fs::path> dir, std::string error) {
  AppContext c;
  c.dir_ = std::move(dir);
  c.error_ = std::move(error);
  return c;
}

Result<fs::path> AppContext::resources() const {
  if (dir_) return *dir_;
  return Unexpected(error_);
}

}  // namespace tvl
