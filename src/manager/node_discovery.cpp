#include "manager/node_discovery.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "common/utf8.h"
#include "common/child_process.h"

#ifndef TAVELUNE_NODE_DOWNLOAD_URL
#define TAVELUNE_NODE_DOWNLOAD_URL "https://nodejs.org/en/download"
#endif

namespace tvl::manager {
namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

std::string path_text(const fs::path& p) { return utf8::decode_lossy(p.native()); }

// Components as the comparison sees them: a leading "/" marks an absolute path, empty and "."
// pieces are dropped, except a "." that starts a relative path.
std::vector<std::string_view> components(const std::string& s) {
  std::vector<std::string_view> out;
  std::string_view v(s);
  if (!v.empty() && v.front() == '/') out.push_back("/");
  size_t i = 0;
  bool first = true;
  while (i <= v.size()) {
    size_t j = v.find('/', i);
    if (j == std::string_view::npos) j = v.size();
    std::string_view piece = v.substr(i, j - i);
    if (!piece.empty()) {
      if (piece != "." || (first && out.empty())) out.push_back(piece);
      first = false;
    }
    i = j + 1;
  }
  return out;
}

void add_candidate(std::vector<fs::path>& list, const fs::path& p) {
  if (!regular_file_at(p)) return;
  for (const auto& q : list) {
    if (same_path(q, p)) return;
  }
  list.push_back(p);
}

std::vector<std::string> split_path_list(const std::string& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = value.find(':', i);
    out.push_back(value.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::string failure_message(const fs::path& first, std::optional<uint64_t> major) {
  std::string version = major ? "v" + std::to_string(*major) : "无法执行";
  return "Node.js 版本不符合要求（" + path_text(first) + "：" + version +
         "）：需要安装 Node.js ≥ 22（" TAVELUNE_NODE_DOWNLOAD_URL "）";
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

DiscoveryInputs DiscoveryInputs::current(const AppContext& app) {
  DiscoveryInputs in;
  if (auto dir = app.resources()) in.resource_dir = *dir;
  in.env = Environment::current();
  in.fixed_paths = {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
  return in;
}

std::optional<uint64_t> node_major(const fs::path& exe) {
  return node_major(exe, Environment::current());
}

std::optional<uint64_t> node_major(const fs::path& exe, const Environment& env) {
  auto run = run_child({exe.native(), "-p", "process.versions.node"}, env);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string text = utf8::decode_lossy(run->out);
  std::string_view version = utf8::trim(text);
  return parse_decimal(version.substr(0, version.find('.')));
}

std::vector<fs::path> nvm_nodes() { return nvm_nodes(Environment::current()); }

std::vector<fs::path> nvm_nodes(const Environment& env) {
  auto home = env.get("HOME");
  fs::path root = fs::path(home ? *home : "/") / ".nvm" / "versions" / "node";

  using Triple = std::array<uint64_t, 3>;
  std::vector<std::pair<Triple, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    fs::path exe = entry / "bin" / "node";
    if (!regular_file_at(exe)) continue;
    std::string name = utf8::decode_lossy(entry.filename().native());
    if (name.empty() || name.front() != 'v') continue;
    std::string_view rest = std::string_view(name).substr(1);
    Triple version{};
    bool ok = true;
    for (size_t k = 0; k < 3; ++k) {
      size_t dot = rest.find('.');
      // The third piece may be followed by more; anything short of three pieces fails.
      std::optional<uint64_t> n = parse_decimal(rest.substr(0, dot));
      if (!n || (k < 2 && dot == std::string_view::npos)) {
        ok = false;
        break;
      }
      version[k] = *n;
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    if (ok) found.emplace_back(version, exe);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::vector<fs::path> node_candidates(const DiscoveryInputs& in) {
  std::vector<fs::path> candidates;
  if (auto v = in.env.get("TAVELUNE_NODE")) add_candidate(candidates, fs::path(*v));
  if (auto path = in.env.get("PATH")) {
    for (const auto& dir : split_path_list(*path)) {
      // An empty or relative entry names the current folder (or one under it): running "./node"
      // from wherever the app was started is not a choice the user made.
      if (!fs::path(dir).is_absolute()) continue;
      add_candidate(candidates, fs::path(dir) / "node");
    }
  }
  for (const auto& p : in.fixed_paths) add_candidate(candidates, p);
  for (const auto& p : nvm_nodes(in.env)) add_candidate(candidates, p);
  return candidates;
}

Result<fs::path> find_node(const AppContext& app) {
  return find_node(DiscoveryInputs::current(app));
}

Result<fs::path> find_node(const DiscoveryInputs& in) {
  if (in.resource_dir) {
    fs::path shipped = *in.resource_dir / "runtime" / "bin" / "node";
    if (regular_file_at(shipped)) return shipped;
  }

  std::vector<fs::path> candidates = node_candidates(in);
  for (const auto& c : candidates) {
    auto major = node_major(c, in.env);
    if (major && *major >= kMinimumNodeMajor) return c;
  }
  if (candidates.empty()) {
    return Unexpected("找不到 Node.js：需要安装 Node.js ≥ 22（" TAVELUNE_NODE_DOWNLOAD_URL "）");
  }
  return Unexpected(failure_message(candidates.front(), node_major(candidates.front(), in.env)));
}

}  // namespace tvl::manager
