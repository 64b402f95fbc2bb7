#pragma once
// Where the tray dot's images go: a folder of the user's own with mode 0700, in the first place of
// the list that can be made so. Another user may have taken a name in /tmp before us.
#include <optional>
#include <string>
#include <vector>

namespace tvl {

struct IconFolderInputs {
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> cache_dir;    // XDG_CACHE_HOME
  std::optional<std::string> home;         // HOME
  unsigned uid = 0;
};

// $XDG_RUNTIME_DIR/tavelune, /run/user/<uid>/tavelune (when that exists), the cache folder's
// tavelune/tray, then /tmp/tavelune-<uid>. Relative settings are skipped.
std::vector<std::string> icon_folder_candidates(const IconFolderInputs& in);

// The first candidate that is (or becomes) a folder owned by the current user with mode 0700;
// empty, with each refusal in *error, when none is.
std::string first_private_folder(const std::vector<std::string>& candidates, std::string* error);

// Both, for this process.
std::string icon_folder(std::string* error);

}  // namespace tvl
