// Prints dispatch figures for the command table.
//   dispatch_bench overhead        10,000 sequential calls of a body that returns at once
//   dispatch_bench inflight N      N daemon_status calls in flight plus one fast call
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

#include "shell/dispatcher.h"
#include "tray/headless_tray.h"

using namespace tvl;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the fraction: a duration of 1,500 ns comes out as 1.5.
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Times one call at a time. Each sample runs from just before dispatch until this thread has woken
// from f.wait(), so it counts the way into the body and the way back, not only the body.
int overhead() {
  static const std::vector<CommandSpec> table = {
      {"noop", RunsOn::kPool, [](const Args&, const CommandContext&) -> BoundBody {
         return [] { return CommandResult::success(nullptr); };
       }}};
  Dispatcher d(CommandContext{AppContext::with_resource_dir(std::nullopt), nullptr}, table);
  std::vector<double> samples;
  const json args = json::object();
  for (int i = 0; i < 10000 + 200; ++i) {
    std::promise<void> done;
    auto f = done.get_future();
    auto t0 = Clock::now();
    d.dispatch("noop", args, [&done](CommandResult) { done.set_value(); });
    f.wait();
    if (i >= 200) samples.push_back(us(Clock::now() - t0));  // first 200 warm the threads up
  }
  std::sort(samples.begin(), samples.end());
  // With 10,000 samples sorted upwards, the median is samples[5000], p99 is samples[9900] and the
  // maximum is samples[9999].
  std::printf("dispatch overhead, 10000 calls: median %.1f us, p99 %.1f us, max %.1f us\n",
              samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back());
  return 0;
}

// Measures whether a quick command still answers promptly while n slow ones are running. The exit
// code depends on the daemon_status calls alone; a failure of the fast command is only printed.
int inflight(int n, const char* fast_command) {
  Dispatcher d(CommandContext{AppContext::from_executable(), make_headless_tray_items()});
  std::vector<std::future<CommandResult>> calls;
  std::vector<std::shared_ptr<std::promise<CommandResult>>> promises;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    // std::promise cannot be copied, so the callback shares ownership of it, which keeps the
    // callback copyable and the promise alive until the answer comes.
    auto p = std::make_shared<std::promise<CommandResult>>();
    calls.push_back(p->get_future());
    d.dispatch("daemon_status", json::object(), [p](CommandResult r) { p->set_value(std::move(r)); });
  }
  // Gives the n calls time to get under way before the fast one is timed. The pause falls after
  // t0, so the printed total is at least 0.1 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::promise<CommandResult> fast;
  auto tf = Clock::now();
  d.dispatch(fast_command, json::object(), [&fast](CommandResult r) { fast.set_value(std::move(r)); });
  CommandResult fr = fast.get_future().get();
  double fast_ms = us(Clock::now() - tf) / 1000;
  int failed = 0;
  // Waiting on the calls in turn ends when the slowest has answered, whatever order they finish
  // in.
  for (auto& c : calls) failed += !c.get().ok();
  double all_s = us(Clock::now() - t0) / 1e6;
  std::printf("%d daemon_status in flight: all done in %.3f s (%d failed)\n", n, all_s, failed);
  std::printf("concurrent %s: %.2f ms (%s)\n", fast_command, fast_ms, fr.ok() ? "ok" : fr.error().c_str());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "overhead")) return overhead();
  // atoi turns an N that is not a number into 0, and then only the fast call is made.
  if (argc >= 3 && !std::strcmp(argv[1], "inflight")) {
    return inflight(std::atoi(argv[2]), argc >= 4 ? argv[3] : "daemon_services");
  }
  std::fprintf(stderr, "usage: dispatch_bench overhead | inflight N [FAST_COMMAND]\n");
  return 2;
}
