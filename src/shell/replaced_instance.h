#pragma once
// A running instance whose program file was replaced on disk (a package upgrade) keeps running
// the old code, and would take every later launch and quit request of the new program; a launch
// of the new program ends it first and then starts in its place.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tvl::shell {

// True when `process_exe` (the text of /proc/<pid>/exe) names an earlier file at `own_exe`'s path:
// the kernel marks an unlinked program " (deleted)".
bool runs_replaced_copy(std::string_view process_exe, const std::filesystem::path& own_exe);

// Ends process `pid` if it is this user's and runs a replaced copy of `own_exe`: SIGTERM, then
// SIGKILL after `grace`, and waits until it is gone. true: it was ended; false: it is not such a
// process and was left alone; a failure says why it could not be ended.
Result<bool> end_if_replaced(pid_t pid, const std::filesystem::path& own_exe,
                             std::chrono::milliseconds grace);

}  // namespace tvl::shell
