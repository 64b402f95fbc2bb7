#include "shell/dispatcher.h"

#include <optional>
#include <utility>

namespace tvl {
namespace {

// The body bound to its arguments; arguments that do not decode are answered here instead.
std::optional<BoundBody> bind_or_refuse(const CommandSpec& spec, const json& args,
                                        const CommandContext& context, const Reply& reply) {
  try {
    return spec.bind(Args(spec.name, args), context);
  } catch (const ArgError& e) {
    reply(CommandResult::failure(e.what()));
    return std::nullopt;
  }
}

}  // namespace

Dispatcher::Dispatcher(CommandContext context, const std::vector<CommandSpec>& table)
    : table_(table),
      pool_(std::make_unique<BlockingPool>()),
      executor_(std::make_unique<AsyncExecutor>()),
      context_(std::move(context)) {
  context_.pool = pool_.get();
}

Dispatcher::~Dispatcher() {
  // Async steps may still hand work to the pool, so the executor drains first.
  executor_.reset();
  pool_.reset();
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& spec : table_) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void Dispatcher::dispatch(std::string_view name, const json& args, Reply reply) {
  const CommandSpec* spec = find(name);
  if (!spec) {
    reply(CommandResult::failure("command " + std::string(name) + " not found"));
    return;
  }
  if (spec->runs_on == RunsOn::kUiThread) {
    if (auto body = bind_or_refuse(*spec, args, context_, reply)) reply((*body)());
    return;
  }
  executor_->spawn([this, spec, args, reply = std::move(reply)]() mutable {
    auto body = bind_or_refuse(*spec, args, context_, reply);
    if (!body) return;
    if (spec->runs_on == RunsOn::kPool) {
      pool_->submit(std::move(*body), std::move(reply));
      return;
    }
    CommandResult result = CommandResult::failure("");
    try {
      result = (*body)();
    } catch (...) {
      result = CommandResult::failure(panic_message(next_task_id(), std::current_exception()));
    }
    reply(std::move(result));
  });
}

}  // namespace tvl
