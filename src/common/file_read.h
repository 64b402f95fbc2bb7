#pragma once
// Reading small files that another user or program may have replaced with something hostile: a
// FIFO must not hang the caller and a link to /dev/zero must not fill memory.
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace tvl {

enum class ReadOutcome {
  kOk,
  kMissing,     // cannot be opened (absent, no permission, a dangling link)
  kNotRegular,  // a folder, FIFO, device or socket
  kTooLarge,    // more than the caller's limit
  kReadError,
};

// Reads the whole of a regular file (links followed) of at most max_bytes into *out. Never
// blocks on a FIFO or device: the file is opened non-blocking and checked before reading.
ReadOutcome read_regular_file(const std::filesystem::path& path, size_t max_bytes,
                              std::string* out);

// Creates the folder and its missing parents; the last one with mode 0700, for folders that hold
// a secret. A folder that already exists keeps its mode.
Result<void> create_private_dir(const std::filesystem::path& dir);

}  // namespace tvl
