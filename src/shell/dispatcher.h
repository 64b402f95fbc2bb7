#pragma once
// The table of named commands through which the panel reaches the native side.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/app_paths.h"
#include "common/command_result.h"
#include "common/event_sink.h"
#include "shell/args.h"
#include "shell/runtime.h"

namespace tvl {

class TrayItems;

// Context values a command may receive besides its JSON arguments.
struct CommandContext {
  AppContext app;
  std::shared_ptr<TrayItems> items;  // null until the tray exists
  BlockingPool* pool = nullptr;      // for bodies that hand a step to the pool themselves
  EventSink emit;                    // events to the page while a body runs; may be empty
};

enum class RunsOn { kPool, kUiThread, kAsyncWorker };

// A decoded call: the body with its arguments bound.
using BoundBody = std::function<CommandResult()>;

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  // Decodes the arguments (throws ArgError) and binds them to the body.
  std::function<BoundBody(const Args&, const CommandContext&)> bind;
};

// The fixed table, in registration order.
const std::vector<CommandSpec>& command_table();

using Reply = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext context,
                      const std::vector<CommandSpec>& table = command_table());
  ~Dispatcher();  // waits for calls in flight

  // Called on the UI thread. A UI-thread command answers before this returns; the others answer
  // later from a worker thread, in completion order.
  void dispatch(std::string_view name, const json& args, Reply reply);

  BlockingPool& pool() { return *pool_; }

 private:
  const CommandSpec* find(std::string_view name) const;

  const std::vector<CommandSpec>& table_;
  std::unique_ptr<BlockingPool> pool_;
  std::unique_ptr<AsyncExecutor> executor_;
  CommandContext context_;
};

}  // namespace tvl
