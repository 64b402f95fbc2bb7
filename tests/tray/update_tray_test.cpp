#include <gtest/gtest.h>

#include <future>

#include "shell/dispatcher.h"
#include "tray/tray.h"

namespace tvl {
namespace {

// Records every backend call; the call named in fail_on fails with a fixed text.
struct Recorder : TrayBackend {
  std::vector<std::string> calls;
  std::string fail_on;
  Result<void> step(std::string call, const std::string& name) {
    calls.push_back(std::move(call));
    if (name == fail_on) return Unexpected(name + " failed");
    return {};
  }
  Result<void> set_icon(const std::string& state, const std::vector<uint8_t>& rgba) override {
    return step("icon " + state + " " + std::to_string(rgba.size()) + " " +
                    std::to_string(rgba[0]) + "," + std::to_string(rgba[1]),
                "icon");
  }
  Result<void> set_status_text(const std::string& t) override { return step("text " + t, "text"); }
  Result<void> set_connect_enabled(bool e) override {
    return step(std::string("connect ") + (e ? "on" : "off"), "connect");
  }
  Result<void> set_disconnect_enabled(bool e) override {
    return step(std::string("disconnect ") + (e ? "on" : "off"), "disconnect");
  }
  Result<void> set_visible(bool v) override { return step(std::string("visible ") + (v ? "on" : "off"), "visible"); }
};

struct Fixture {
  Recorder* rec;
  std::shared_ptr<TrayItems> items;
  Fixture() {
    auto r = std::make_unique<Recorder>();
    rec = r.get();
    items = std::make_shared<TrayItems>(std::move(r));
  }
  CommandResult call(const json& args) {
    Dispatcher d(CommandContext{AppContext::with_resource_dir(std::nullopt), items, nullptr});
    std::optional<CommandResult> out;
    d.dispatch("update_tray", args, [&](CommandResult r) { out = std::move(r); });
    // A UI-thread command answers before dispatch returns.
    EXPECT_TRUE(out.has_value());
    return out.value_or(CommandResult::failure("no answer"));
  }
};

json args(const std::string& state, const std::string& text, bool connected, bool ok) {
  return {{"state", state}, {"statusText", text}, {"connected", connected}, {"daemonOk", ok}};
}

TEST(UpdateTray, StateTableThroughTheCommand) {
  struct Case {
    bool daemon_ok, connected, want_connect, want_disconnect;
  };
  for (auto c : {Case{false, false, false, false}, Case{false, true, false, false},
                 Case{true, false, true, false}, Case{true, true, false, true}}) {
    Fixture f;
    auto r = f.call(args("relay", "中继连接", c.connected, c.daemon_ok));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().is_null());
    std::vector<std::string> want = {
        "icon relay 5184 123,201", "text 状态：中继连接",
        std::string("connect ") + (c.want_connect ? "on" : "off"),
        std::string("disconnect ") + (c.want_disconnect ? "on" : "off")};
    EXPECT_EQ(f.rec->calls, want);
    auto m = f.items->snapshot();
    EXPECT_EQ(m.state, "relay");
    EXPECT_EQ(m.status_text, "状态：中继连接");
    EXPECT_EQ(m.connect_enabled, c.want_connect);
    EXPECT_EQ(m.disconnect_enabled, c.want_disconnect);
    EXPECT_TRUE(m.visible);  // never touched
  }
}

TEST(UpdateTray, EmptyTextAndUnknownStateGiveGreyDot) {
  Fixture f;
  ASSERT_TRUE(f.call(args("P2P", "", false, true)).ok());
  EXPECT_EQ(f.rec->calls[0], "icon P2P 5184 102,102");
  EXPECT_EQ(f.rec->calls[1], "text 状态：");
}

TEST(UpdateTray, StopsAtFirstFailureKeepingEarlierSteps) {
  Fixture f;
  f.rec->fail_on = "text";
  auto r = f.call(args("p2p", "P2P 直连", true, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "text failed");
  EXPECT_EQ(f.rec->calls.size(), 2u);  // icon, text; the enabled states were skipped
  auto m = f.items->snapshot();
  EXPECT_EQ(m.state, "p2p");
  EXPECT_EQ(m.status_text, "状态：未连接");
  EXPECT_TRUE(m.connect_enabled);
  EXPECT_FALSE(m.disconnect_enabled);
}

TEST(UpdateTray, ArgumentsDecodedInOrderBeforeAnyChange) {
  Fixture f;
  auto r = f.call({{"statusText", 3}, {"connected", true}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("invalid args"), std::string::npos);
  EXPECT_NE(r.error().find("state"), std::string::npos) << r.error();
  EXPECT_TRUE(f.rec->calls.empty());
  r = f.call({{"state", "p2p"}, {"statusText", "x"}, {"connected", "yes"}, {"daemonOk", true}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("connected"), std::string::npos) << r.error();
  EXPECT_TRUE(f.rec->calls.empty());
}

TEST(UpdateTray, PoisonedLockAfterAFaultInside) {
  Fixture f;
  EXPECT_THROW((void)f.items->with_lock([](TrayBackend&, TrayModel&) -> Result<void> {
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  auto r = f.call(args("p2p", "x", true, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(f.rec->calls.empty());
}

TEST(UpdateTray, WithoutTrayItemsFailsClearly) {
  Dispatcher d(CommandContext{AppContext::with_resource_dir(std::nullopt), nullptr, nullptr});
  std::optional<CommandResult> out;
  d.dispatch("update_tray", args("p2p", "x", true, true), [&](CommandResult r) { out = r; });
  ASSERT_TRUE(out && !out->ok());
  EXPECT_EQ(out->error(), "tray not available");
}

TEST(TrayMenu, TableMatchesTheMenu) {
  std::vector<std::string> rows;
  for (const auto& e : kTrayMenu)
    rows.push_back(e.is_separator() ? "-" : std::string(e.id) + "|" + std::string(e.text) + "|" +
                                                (e.enabled ? "on" : "off"));
  EXPECT_EQ(rows, (std::vector<std::string>{"status|状态：未连接|off", "-", "connect|连接|on",
                                            "disconnect|断开|off", "-", "open|打开主面板|on",
                                            "quit|退出|on"}));
}

struct RecordingPlatform : Platform {
  bool window = true;
  std::vector<std::string> log;
  void show_main_window() override { log.push_back("show"); }
  bool main_window_exists() override { return window; }
  void emit(const std::string& e, const json& p) override { log.push_back("emit " + e + " " + p.dump()); }
  void quit(int status) override { log.push_back("quit " + std::to_string(status)); }
};

TEST(HandleTrayMenu, ByItemId) {
  struct Case {
    const char* id;
    bool window;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"connect", true, {"show", "emit tray-action \"connect\""}},
      {"disconnect", true, {"show", "emit tray-action \"disconnect\""}},
      {"connect", false, {"show"}},
      {"open", true, {"show"}},
      {"quit", true, {"quit 0"}},
      {"status", true, {}},
      {"Connect", true, {}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    RecordingPlatform p;
    p.window = c.window;
    handle_tray_menu(p, c.id);
    EXPECT_EQ(p.log, c.want) << c.id;
  }
}

}  // namespace
}  // namespace tvl
