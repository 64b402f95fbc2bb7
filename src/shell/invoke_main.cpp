// tavelune-invoke NAME [ARGS-JSON]: runs one named command exactly as the panel's calls do.
#include <cstdio>
#include <future>
#include <iostream>

#include "shell/dispatcher.h"
#include "tray/headless_tray.h"

namespace {

int usage(const char* why) {
  std::cerr << "usage: tavelune-invoke NAME [ARGS-JSON]\n"
               "  ARGS-JSON is a JSON object of named arguments (default {}).\n";
  if (why) std::cerr << "error: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage(nullptr);
  tvl::json args = tvl::json::object();
  if (argc == 3) {
    args = tvl::json::parse(argv[2], nullptr, false);
    if (args.is_discarded() || !args.is_object()) return usage("ARGS-JSON is not a JSON object");
  }

  std::promise<tvl::CommandResult> answer;
  auto done = answer.get_future();
  {
    tvl::CommandContext context{tvl::AppContext::from_executable(), tvl::make_headless_tray_items(),
                                nullptr};
    tvl::Dispatcher dispatcher(std::move(context));
    dispatcher.dispatch(argv[1], args,
                        [&answer](tvl::CommandResult r) { answer.set_value(std::move(r)); });
    tvl::CommandResult result = done.get();
    if (result.ok()) {
      std::cout << result.value().dump(-1, ' ', false, tvl::json::error_handler_t::replace) << "\n";
      std::cout.flush();
      return 0;
    }
    std::cerr << result.error() << "\n";
    return 1;
  }
}
