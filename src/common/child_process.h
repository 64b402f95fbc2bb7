#pragma once
// Runs a program to its end with an explicit environment, by default with empty stdin and both
// output streams captured in full.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_environment.h"
#include "common/result.h"

namespace tvl {

struct ChildRun {
  std::string out;               // standard output, raw bytes
  std::string err;               // standard error, raw bytes
  std::optional<int> exit_code;  // none when a signal ended the child
};

struct ChildOptions {
  // Look argv[0] up in the PATH of the given environment.
  bool search_path = false;
  // Capture both outputs with stdin on /dev/null; otherwise all three are the app's own.
  bool capture = true;
  // With capture: called with each piece of standard output as it arrives, on the calling
  // thread, before the child has ended (the piece is also kept in ChildRun::out).
  std::function<void(std::string_view)> on_out;
};

// argv[0] is the program's path. The child starts in the current folder with only descriptors 0,
// 1 and 2 open and default signal handling. Returns the run, or the system's description of why
// the child could not be started.
Result<ChildRun> run_child(const std::vector<std::string>& argv, const Environment& env,
                           const ChildOptions& options = {});

}  // namespace tvl
