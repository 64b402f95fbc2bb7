#pragma once
// Small shell scripts that stand in for Node.js and the manager in the manager tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace tvl::test {

inline std::filesystem::path write_program(const std::filesystem::path& p, const std::string& body,
                                           mode_t mode = 0755) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
  ::chmod(p.c_str(), mode);
  return p;
}

// A `node` that answers the version probe with `version` (and exit status `code`), logging each
// probe's own path to `log`; any other command line runs the script in its first argument with
// /bin/sh, so manager scripts for these tests are shell scripts.
inline std::filesystem::path fake_node(const std::filesystem::path& p, const std::string& version,
                                       const std::filesystem::path& log, int code = 0) {
  return write_program(p, "#!/bin/sh\n"
                          "if [ \"$1\" = \"-p\" ]; then\n"
                          "  echo \"$0\" >> '" + log.string() + "'\n"
                          "  printf '%s\\n' '" + version + "'\n"
                          "  exit " + std::to_string(code) + "\n"
                          "fi\n"
                          "exec /bin/sh \"$@\"\n");
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tvl::test
