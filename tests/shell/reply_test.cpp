#include "shell/reply.h"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

TEST(Reply, AnswersAsThePageReadsThem) {
  struct Case {
    json reply;
    std::string text;
  };
  const Case cases[] = {
      {ok_reply("0.9.19"), R"({"ok":true,"value":"0.9.19"})"},
      // The opener's success carries an explicit null: the page checks for the key.
      {ok_reply(nullptr), R"({"ok":true,"value":null})"},
      {ok_reply(), R"({"ok":true})"},
      {error_reply("未连接：守护进程没有回应。"), R"({"error":"未连接：守护进程没有回应。","ok":false})"},
      {command_reply(CommandResult::success(json{{"port", 3001}})),
       R"({"ok":true,"value":{"port":3001}})"},
      {command_reply(CommandResult::failure("malformed call")),
       R"({"error":"malformed call","ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_text(c.reply), c.text);
}

TEST(Reply, TextThatIsNotUtf8IsReplacedNotThrown) {
  // A file name or daemon message with a stray byte must still produce an answer.
  std::string text;
  ASSERT_NO_THROW(text = reply_text(error_reply("bad \xff byte")));
  EXPECT_EQ(text, "{\"error\":\"bad \xEF\xBF\xBD byte\",\"ok\":false}");
}

}  // namespace
}  // namespace tvl::shell
