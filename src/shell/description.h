#pragma once
// The fixed application description, built once at start on a thread with an 8 MiB stack.
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace tvl::shell {

inline constexpr size_t kDescriptionStack = 8u * 1024 * 1024;
inline constexpr const char* kNoBigThread = "unable to create thread with 8MiB stack";

struct WindowDefinition {
  std::string label = "main";
  std::string title = "Tavelune";
  int width = 480, height = 760;
  int min_width = 420, min_height = 620;
  bool visible = false, resizable = true, decorations = true;
};

struct AppDescription {
  std::string product_name = "Tavelune";
  std::string version;
  std::string identifier = "ink.tavelune.app";
  WindowDefinition window;
  std::string index_csp;  // the policy sent with index.html
};

// Checks that the embedded page is there and fixes the policy.
// (Defined with the GTK shell, which links the embedded page.)
Result<AppDescription> build_description();

// Runs build on a new thread with a kDescriptionStack stack and joins it. The failure is the
// one line the shell prints before it exits: kNoBigThread, or "cannot build the application
// description: " and why (a throw from build counts as a failure with its text).
Result<AppDescription> build_on_big_stack(const std::function<Result<AppDescription>()>& build,
                                          size_t stack_size = kDescriptionStack);

}  // namespace tvl::shell
