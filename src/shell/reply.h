#pragma once
// The page's answer to a call, the same for the window and serve mode: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, the error text unchanged.
#include <string>

#include "common/command_result.h"

namespace tvl::shell {

json ok_reply(const json& value);
// Without a value: an action that has nothing to report.
json ok_reply();
json error_reply(const std::string& message);
json command_reply(const CommandResult& result);

// Compact JSON; text that is not UTF-8 is replaced rather than thrown on.
std::string reply_text(const json& reply);

}  // namespace tvl::shell
