#pragma once
// Picks the Node.js executable that runs the console manager, afresh on every run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_paths.h"
#include "common/process_environment.h"

namespace tvl::manager {

inline constexpr uint64_t kMinimumNodeMajor = 22;

// Everything discovery looks at besides the file system. The commands use the process's own;
// tests hand in their own.
struct DiscoveryInputs {
  std::optional<std::filesystem::path> resource_dir;  // none: the shipped runtime is not looked for
  Environment env;
  std::vector<std::filesystem::path> fixed_paths;  // usual install locations, in order

  static DiscoveryInputs current(const AppContext& app);
};

// The executable to use, or the message the console command fails with.
Result<std::filesystem::path> find_node(const AppContext& app);
Result<std::filesystem::path> find_node(const DiscoveryInputs& in);

// The ordered, de-duplicated list that find_node walks when no runtime is shipped.
std::vector<std::filesystem::path> node_candidates(const DiscoveryInputs& in);

// The major version the executable reports for `-p process.versions.node`, or none.
std::optional<uint64_t> node_major(const std::filesystem::path& exe);
std::optional<uint64_t> node_major(const std::filesystem::path& exe, const Environment& env);

// The `node` executables of the user's nvm installations, newest version first.
std::vector<std::filesystem::path> nvm_nodes();
std::vector<std::filesystem::path> nvm_nodes(const Environment& env);

// Unsigned decimal with at most one leading '+'; none for anything else or on overflow.
std::optional<uint64_t> parse_decimal(std::string_view text);

// Path equality by components: repeated separators and "." components do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tvl::manager
