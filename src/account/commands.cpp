/*
 * Checks what the page passed and hands it to one TicketWatch shared by the whole process.
 * ticket_watch holds its calling thread until the watch has an answer, so ticket_watch_stop has to
 * come from another thread. Both go through app_watch(), which is how a stop finds the watch it is
 * to end.
 */
#include "account/commands.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "account/ticket_read.h"
#include "account/ticket_watch.h"

namespace tvl::account {
namespace {

using namespace std::chrono;

// The service's ticket ids are 24 characters of URL-safe base64; access tokens are JWTs.
bool plausible_ticket_id(const std::string& id) {
  // The lambda takes unsigned char because std::isalnum is undefined for negative values.
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}
bool plausible_token(const std::string& token) {
  // The dot separates the parts of a JWT. Spaces and line breaks are refused, so the token stays
  // within its one header line.
  return !token.empty() && token.size() <= 16 * 1024 && std::ranges::all_of(token, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

// A ticket lives 5 minutes; a watch never outlasts twice that, whatever the page says.
constexpr auto kLongestWatch = minutes(10);

// Both objects are made on first use and never deleted, so a watch still waiting while the process
// exits does not lose them.
TicketWatch& app_watch() {
  static auto* reader =
      new TicketHttpReader(TAVELUNE_ACCOUNT_ENDPOINT, TAVELUNE_ACCOUNT_PUBLISHABLE_KEY);
  static auto* watch = new TicketWatch(
      [](const std::string& id, const std::string& token) { return reader->read(id, token); });
  return *watch;
}

}  // namespace

CommandResult ticket_watch(const std::string& id, const std::string& access_token,
                           uint64_t expires_at_ms) {
  if (!plausible_ticket_id(id)) return CommandResult::failure("登录码票据的编号无效");
  if (!plausible_token(access_token)) return CommandResult::failure("账号的访问令牌无效：请重新登录");
  const auto now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto latest_ms = static_cast<uint64_t>(now_ms + duration_cast<milliseconds>(kLongestWatch).count());
  // The cap is applied before the conversion: a huge expires_at_ms would not fit the signed time
  // type.
  const system_clock::time_point expires{milliseconds(std::min(expires_at_ms, latest_ms))};
  auto answer = app_watch().watch(id, access_token, expires);
  return answer ? CommandResult::success(std::move(*answer)) : CommandResult::failure(answer.error());
}

CommandResult ticket_watch_stop(const std::string& id) {
  app_watch().stop(id);
  return CommandResult::success(nullptr);
}

}  // namespace tvl::account
