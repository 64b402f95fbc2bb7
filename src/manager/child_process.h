#pragma once
// Runs a program to its end with an explicit environment, empty stdin and both output streams
// captured in full.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "manager/process_environment.h"

namespace tvl::manager {

struct ChildRun {
  std::string out;                // standard output, raw bytes
  std::string err;                // standard error, raw bytes
  std::optional<int> exit_code;   // none when a signal ended the child
};

// argv[0] is the program's path; it is not looked up in PATH. The child starts in the current
// folder with stdin on /dev/null, only descriptors 0, 1 and 2 open, and default signal handling.
// Returns the run, or the system's description of why the child could not be started.
std::variant<ChildRun, std::string> run_child(const std::vector<std::string>& argv,
                                              const Environment& env);

}  // namespace tvl::manager
