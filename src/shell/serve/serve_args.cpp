#include "shell/serve/serve_args.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "shell/serve/serve.h"

namespace tvl::serve {
namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "usage: tavelune --serve [--port N]\n"
               "  Serves the panel on 127.0.0.1:N (default %d; 0 picks a free port).\n"
               "error: %s\n",
               kDefaultPort, why.c_str());
  return 2;
}

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

int parse_serve_args(int argc, char** argv, int* port) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve" || arg == "--autostart") continue;
    std::optional<std::string_view> value;
    if (arg == "--port") {
      if (i + 1 >= argc) return usage("--port needs a number");
      value = argv[++i];
    } else if (arg.substr(0, 7) == "--port=") {
      value = arg.substr(7);
    } else {
      return usage("unknown argument " + std::string(arg));
    }
    auto p = parse_port(*value);
    if (!p) return usage("--port takes a number from 0 to 65535");
    *port = *p;
  }
  return 0;
}

}  // namespace tvl::serve
