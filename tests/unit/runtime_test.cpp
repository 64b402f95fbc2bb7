#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>

#include "shell/dispatcher.h"

namespace tvl {
namespace {

using namespace std::chrono_literals;

std::vector<CommandSpec> test_table(std::shared_ptr<std::promise<void>> release) {
  auto fut = std::make_shared<std::shared_future<void>>(release->get_future().share());
  return {
      {"fast", RunsOn::kPool, [](const Args&, const CommandContext&) -> BoundBody {
         return [] { return CommandResult::success(json{{"ok", true}}); };
       }},
      {"stuck", RunsOn::kPool, [fut](const Args&, const CommandContext&) -> BoundBody {
         return [fut] {
           fut->wait();
           return CommandResult::success("late");
         };
       }},
      {"throws", RunsOn::kPool, [](const Args& a, const CommandContext&) -> BoundBody {
         auto what = a.string("what");
         return [what]() -> CommandResult {
           if (what == "text") throw std::runtime_error("boom \"x\"");
           throw 42;
         };
       }},
  };
}

CommandResult call(Dispatcher& d, std::string_view name, const json& args = json::object()) {
  std::promise<CommandResult> p;
  auto f = p.get_future();
  d.dispatch(name, args, [&p](CommandResult r) { p.set_value(std::move(r)); });
  return f.get();
}

TEST(Runtime, StuckCallsNeverDelayAnother) {
  auto release = std::make_shared<std::promise<void>>();
  auto table = test_table(release);
  Dispatcher d(CommandContext{AppContext::with_resource_dir(std::nullopt), nullptr}, table);
  std::vector<std::future<CommandResult>> stuck;
  std::vector<std::shared_ptr<std::promise<CommandResult>>> ps;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<CommandResult>>();
    stuck.push_back(p->get_future());
    d.dispatch("stuck", json::object(), [p](CommandResult r) { p->set_value(std::move(r)); });
  }
  auto r = call(d, "fast");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), json({{"ok", true}}));
  for (auto& f : stuck) EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
  release->set_value();
  for (auto& f : stuck) EXPECT_EQ(f.get().value(), "late");
}

TEST(Runtime, BodyFaultsBecomeTaskMessages) {
  auto release = std::make_shared<std::promise<void>>();
  release->set_value();
  auto table = test_table(release);
  Dispatcher d(CommandContext{AppContext::with_resource_dir(std::nullopt), nullptr}, table);
  auto text = call(d, "throws", {{"what", "text"}});
  EXPECT_TRUE(std::regex_match(text.error(),
                               std::regex(R"(task \d+ panicked with message "boom \\"x\\"")")))
      << text.error();
  auto bare = call(d, "throws", {{"what", "int"}});
  EXPECT_TRUE(std::regex_match(bare.error(), std::regex(R"(task \d+ panicked)"))) << bare.error();
  // A fault in one call leaves the next one untouched.
  EXPECT_TRUE(call(d, "fast").ok());
}

TEST(Runtime, ShutdownWaitsForRunningBodies) {
  auto pool = std::make_unique<BlockingPool>();
  std::promise<void> gate;
  auto g = gate.get_future().share();
  std::promise<CommandResult> first;
  std::promise<void> started;
  pool->submit([g, &started] { started.set_value(); g.wait(); return CommandResult::success(1); },
               [&](CommandResult r) { first.set_value(std::move(r)); });
  started.get_future().wait();
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    gate.set_value();
  });
  pool.reset();
  release.join();
  EXPECT_EQ(first.get_future().get().value(), 1);
  EXPECT_TRUE(std::regex_match(cancelled_message(9), std::regex("task 9 was cancelled")));
}

TEST(Runtime, IdleThreadsRetire) {
  BlockingPool pool(20ms);
  for (int i = 0; i < 3; ++i) pool.run_blocking([] { return CommandResult::success(nullptr); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(pool.run_blocking([] { return CommandResult::success(5); }).value(), 5);
}

}  // namespace
}  // namespace tvl
