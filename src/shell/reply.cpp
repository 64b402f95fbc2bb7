#include "shell/reply.h"

namespace tvl::shell {

json ok_reply(const json& value) { return json{{"ok", true}, {"value", value}}; }

json ok_reply() { return json{{"ok", true}}; }

json error_reply(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

json command_reply(const CommandResult& result) {
  return result.ok() ? ok_reply(result.value()) : error_reply(result.error());
}

std::string reply_text(const json& reply) {
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tvl::shell
