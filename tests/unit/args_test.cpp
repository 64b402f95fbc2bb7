#include <gtest/gtest.h>

#include <future>

#include "shell/dispatcher.h"
#include "tray/headless_tray.h"

namespace tvl {
namespace {

// Dispatches through the real table and waits for the answer.
CommandResult call(Dispatcher& d, std::string_view name, const json& args) {
  std::promise<CommandResult> p;
  auto f = p.get_future();
  d.dispatch(name, args, [&p](CommandResult r) { p.set_value(std::move(r)); });
  return f.get();
}

struct Case {
  const char* command;
  const char* args;
  const char* error;
};

TEST(ArgumentDecoding, RejectsBeforeTheBodyRunsWithExactMessages) {
  const Case cases[] = {
      {"daemon_service_unmount", R"({"localPort":65536})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid value: integer "
       "`65536`, expected u16"},
      {"daemon_service_unmount", R"({"localPort":-1})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid value: integer "
       "`-1`, expected u16"},
      {"daemon_service_unmount", R"({"localPort":1.5})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid type: floating "
       "point `1.5`, expected u16"},
      {"daemon_service_unmount", R"({"localPort":80.0})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid type: floating "
       "point `80.0`, expected u16"},
      {"daemon_service_unmount", R"({"localPort":1e20})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid type: floating "
       "point `100000000000000000000.0`, expected u16"},
      {"daemon_bind_auth", R"({"accessToken":5})",
       "invalid args `accessToken` for command `daemon_bind_auth`: invalid type: integer `5`, "
       "expected a string"},
      {"daemon_service_unmount", R"({"localPort":"a\"b\n"})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid type: string "
       "\"a\\\"b\\n\", expected u16"},
      {"daemon_service_unmount", R"({"localPort":"80"})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid type: string "
       "\"80\", expected u16"},
      {"daemon_service_unmount", R"({"localPort":null})",
       "invalid args `localPort` for command `daemon_service_unmount`: invalid type: null, "
       "expected u16"},
      {"daemon_service_unmount", R"({})",
       "invalid args `localPort` for command `daemon_service_unmount`: command "
       "daemon_service_unmount missing required key localPort"},
      {"daemon_service_mount", R"({"localPort":80})",
       "invalid args `name` for command `daemon_service_mount`: command daemon_service_mount "
       "missing required key name"},
      {"daemon_service_mount", R"({"name":"web","localPort":70000})",
       "invalid args `localPort` for command `daemon_service_mount`: invalid value: integer "
       "`70000`, expected u16"},
      {"daemon_service_mount", R"({"name":"web","localPort":80,"externalPort":[1]})",
       "invalid args `externalPort` for command `daemon_service_mount`: invalid type: sequence, "
       "expected u16"},
      {"daemon_service_mount", R"({"name":{},"localPort":80})",
       "invalid args `name` for command `daemon_service_mount`: invalid type: map, expected a "
       "string"},
      {"daemon_bind_auth", R"({"accessToken":true})",
       "invalid args `accessToken` for command `daemon_bind_auth`: invalid type: boolean `true`, "
       "expected a string"},
      {"cloudcli_alive", R"({"pid":4294967296,"port":80})",
       "invalid args `pid` for command `cloudcli_alive`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"cloudcli_alive", R"({"pid":-7,"port":80})",
       "invalid args `pid` for command `cloudcli_alive`: invalid value: integer `-7`, expected u32"},
      {"cloudcli_alive", R"({"pid":7})",
       "invalid args `port` for command `cloudcli_alive`: command cloudcli_alive missing required "
       "key port"},
      {"Daemon_Status", R"({})", "command Daemon_Status not found"},
      {"nope", R"({})", "command nope not found"},
  };
  Dispatcher d(CommandContext{AppContext::with_resource_dir(std::nullopt), make_headless_tray_items()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = call(d, c.command, json::parse(c.args));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ArgumentDecoding, OptionalAndIgnoredKeys) {
  json base = {{"name", "w"}, {"localPort", 80}, {"unused", "x"}};
  for (json external : {json(nullptr), json(443)}) {
    json a = base;
    a["externalPort"] = external;
    Args args("daemon_service_mount", a);
    auto got = args.optional_u16("externalPort");
    EXPECT_EQ(got.has_value(), !external.is_null());
  }
  Args absent("daemon_service_mount", base);
  EXPECT_FALSE(absent.optional_u16("externalPort").has_value());
  EXPECT_EQ(Args("x", json{{"p", 65535}}).u16("p"), 65535);
  EXPECT_EQ(Args("x", json{{"p", 0}}).u16("p"), 0);
  EXPECT_EQ(Args("x", json{{"p", 4294967295u}}).u32("p"), 4294967295u);
}

}  // namespace
}  // namespace tvl
