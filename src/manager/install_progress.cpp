#include "manager/install_progress.h"

namespace tvl::manager {
namespace {

constexpr std::string_view kPrefix = "{\"progress\":";
// A progress line is short; anything longer is not one and is not held.
constexpr size_t kMaxLine = 4096;

}  // namespace

std::optional<json> progress_of_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto p = parsed.find("progress");
  if (p == parsed.end() || !p->is_object()) return std::nullopt;
  auto step = p->find("step");
  if (step == p->end() || !step->is_string()) return std::nullopt;

  json out = json::object();
  out["step"] = *step;
  auto text = p->find("text");
  if (text != p->end() && text->is_string()) out["text"] = *text;
  for (const char* key : {"elapsedMs", "percent"}) {
    auto v = p->find(key);
    if (v != p->end() && v->is_number()) out[key] = *v;
  }
  return out;
}

void ProgressLines::feed(std::string_view piece) {
  while (!piece.empty()) {
    size_t nl = piece.find('\n');
    std::string_view part = piece.substr(0, nl);
    if (!overlong_) {
      if (pending_.size() + part.size() > kMaxLine) {
        overlong_ = true;
        pending_.clear();
      } else {
        pending_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    if (!overlong_) {
      if (auto p = progress_of_line(pending_)) sink_(*p);
    }
    pending_.clear();
    overlong_ = false;
    piece.remove_prefix(nl + 1);
  }
}

}  // namespace tvl::manager
