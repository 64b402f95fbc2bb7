#pragma once
#include <string>
#include <string_view>

namespace tvl {

// A text in double quotes with quotes, backslashes and control characters escaped (\" \\ \n \r
// \t \0, others as \u{1b}), so a message quoting it stays on one line.
std::string debug_quoted(std::string_view text);

}  // namespace tvl
