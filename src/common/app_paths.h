#pragma once
// Where the program finds the files it ships (the "resources" folder) and the user's home.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tvl {

// The running executable's path, or the system's description of why it is unknown.
Result<std::filesystem::path> current_exe();

// HOME, or "/" when unset.
std::filesystem::path home_dir();

// The application context handed to commands that look for shipped files.
class AppContext {
 public:
  // Resolves `resources/` beside the executable, else <program folder>/../share/tavelune/
  // resources, else the installed location.
  static AppContext from_executable();
  // A fixed folder (tests), or none to simulate an unresolvable folder.
  static AppContext with_resource_dir(std::optional<std::filesystem::path> dir,
                                      std::string error = "resource folder not available");

  // The resources folder, or the path facility's description of why it is unavailable.
  Result<std::filesystem::path> resources() const;

 private:
  std::optional<std::filesystem::path> dir_;
  std::string error_;
};

}  // namespace tvl
