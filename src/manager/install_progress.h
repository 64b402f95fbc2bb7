#pragma once
// The manager's progress lines while it installs the console: {"progress":{…}} on a line of its
// own among its standard output, picked out as the output arrives.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_result.h"

namespace tvl::manager {

// The progress a line carries, reduced to the fields the page reads (step, text, elapsedMs,
// percent), each only when of the right type; none when the line is not a progress line.
std::optional<json> progress_of_line(std::string_view line);

// Splits output into lines as it comes in pieces and hands each progress to the sink.
class ProgressLines {
 public:
  using Sink = std::function<void(const json&)>;
  explicit ProgressLines(Sink sink) : sink_(std::move(sink)) {}
  void feed(std::string_view piece);

 private:
  Sink sink_;
  std::string pending_;
  bool overlong_ = false;  // the current line passed the cap: it is skipped to its end
};

}  // namespace tvl::manager
