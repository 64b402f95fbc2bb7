#include "manager/manager_runner.h"

#include "common/utf8.h"
#include "common/child_process.h"
#include "manager/install_progress.h"

// Set by CMake for development builds only: a source-tree path has no place in a release.
#ifndef TAVELUNE_MANAGER_DEV_DIR
#define TAVELUNE_MANAGER_DEV_DIR ""
#endif

namespace tvl::manager {
namespace fs = std::filesystem;

namespace {

constexpr size_t kTailBytes = 300;
// Deeper answers are refused like any other malformed output; the panel never needs them and
// walking them recursively would risk the stack.
constexpr size_t kMaxJsonDepth = 128;

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> find_script(const RunnerInputs& in) {
  if (in.discovery.resource_dir) {
    fs::path shipped = *in.discovery.resource_dir / "app-tools" / "cloudcli-manager.js";
    if (regular_file_at(shipped)) return shipped;
  }
  if (in.dev_dir.empty()) return std::nullopt;
  // The ".." segments stay as they are: the script receives this exact path.
  fs::path dev = in.dev_dir / ".." / ".." / "app-tools" / "cloudcli-manager.js";
  if (regular_file_at(dev)) return dev;
  return std::nullopt;
}

// The last line that is not blank, untrimmed; empty when there is none.
std::string_view result_line(std::string_view out) {
  size_t end = out.size();
  while (true) {
    size_t nl = end == 0 ? std::string_view::npos : out.rfind('\n', end - 1);
    size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::trim(line).empty()) return line;
    if (nl == std::string_view::npos) return {};
    end = nl;
  }
}

struct TooDeep {};

std::optional<json> parse_answer(std::string_view line) {
  try {
    json value = json::parse(
        line,
        [](int depth, json::parse_event_t, json&) {
          if (static_cast<size_t>(depth) > kMaxJsonDepth) throw TooDeep{};
          return true;
        },
        true);
    return value;
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

std::string exit_code_text(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace

std::string tail(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.size() <= kTailBytes) return std::string(t);
  return "…" + std::string(utf8::suffix_on_boundary(t, kTailBytes));
}

RunnerInputs RunnerInputs::current(const AppContext& app) {
  return RunnerInputs{DiscoveryInputs::current(app), fs::path(TAVELUNE_MANAGER_DEV_DIR)};
}

CommandResult run_manager(const AppContext& app, const std::vector<std::string>& args,
                          const ProgressSink& on_progress) {
  return run_manager(RunnerInputs::current(app), args, on_progress);
}

CommandResult run_manager(const RunnerInputs& in, const std::vector<std::string>& args,
                          const ProgressSink& on_progress) {
  auto found = find_node(in.discovery);
  if (!found) return CommandResult::failure(found.error());
  const fs::path node = *found;

  auto script = find_script(in);
  if (!script) {
    return CommandResult::failure("找不到 cloudcli-manager.js（App 包资源与开发目录都不存在）");
  }

  // The chosen Node.js comes first on the child's PATH, so the manager's own children find it.
  std::string node_dir = node.parent_path().native();
  if (node_dir.empty()) node_dir = "/usr/bin";
  if (node_dir.find(':') != std::string::npos) {
    return CommandResult::failure("path segment contains separator `:`");
  }
  std::string search_path = node_dir;
  if (auto path = in.discovery.env.get("PATH")) search_path += ":" + *path;

  std::vector<std::string> argv{node.native(), script->native()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  std::optional<ProgressLines> progress;
  if (on_progress) {
    progress.emplace(on_progress);
    options.on_out = [&progress](std::string_view piece) { progress->feed(piece); };
  }
  auto ran = run_child(argv, in.discovery.env.with("PATH", search_path), options);
  if (!ran) {
    return CommandResult::failure("无法启动 cloudcli-manager（" +
                                  utf8::decode_lossy(node.native()) + "）：" + ran.error());
  }
  const ChildRun& run = *ran;

  return interpret_output(run.out, run.err, run.exit_code);
}

CommandResult interpret_output(std::string_view raw_out, std::string_view raw_err,
                               std::optional<int> exit_code) {
  std::string out = utf8::decode_lossy(raw_out);
  std::string err = utf8::decode_lossy(raw_err);
  auto value = parse_answer(result_line(out));
  if (!value) {
    return CommandResult::failure("cloudcli-manager 输出异常（退出码 " +
                                  exit_code_text(exit_code) + "）。stdout：" + tail(out) +
                                  "；stderr：" + tail(err));
  }

  bool reported_failure = false;
  if (value->is_object()) {
    auto ok = value->find("ok");
    reported_failure = ok != value->end() && ok->is_boolean() && !ok->get<bool>();
  }
  if (exit_code == 0 && !reported_failure) return CommandResult::success(std::move(*value));

  std::string message = "未知错误";
  if (value->is_object()) {
    auto e = value->find("error");
    if (e != value->end() && e->is_string()) message = e->get<std::string>();
    auto h = value->find("hint");
    if (h != value->end() && h->is_string() && !h->get<std::string>().empty()) {
      message += "（" + h->get<std::string>() + "）";
    }
  }
  return CommandResult::failure(message);
}

}  // namespace tvl::manager
