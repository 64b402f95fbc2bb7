#include "shell/tray_presence.h"

#include <algorithm>

namespace tvl::shell {

TrayPresence::TrayPresence(bool window_hidden_at_start, Time start,
                           std::chrono::milliseconds grace)
    : grace_(grace),
      deadline_(start + grace),
      hidden_(window_hidden_at_start),
      waiting_hidden_(window_hidden_at_start) {}

void TrayPresence::report(std::optional<bool>& source, bool present, Time now) {
  const bool seen_before = dot_seen(true);
  source = present;
  lost_if(seen_before, now);
}

void TrayPresence::lost_if(bool seen_before, Time now) {
  if (!seen_before || dot_seen(true)) return;
  deadline_ = std::max(deadline_, now + grace_);
  // A window hidden behind the dot has no way back without it (a panel that crashed).
  if (hidden_) waiting_hidden_ = true;
}

void TrayPresence::drawn_reported(bool drawn, Time now) {
  const bool seen_before = dot_seen(true);
  drawn_ = drawn;
  lost_if(seen_before, now);
}

void TrayPresence::item_reported(bool registered, Time now) { report(item_, registered, now); }

void TrayPresence::host_reported(bool registered, Time now) { report(host_, registered, now); }

bool TrayPresence::should_show(bool dot_enabled, Time now) const {
  if (!waiting_hidden_) return false;
  if (!dot_enabled) return true;
  return !dot_seen(true) && now >= deadline_;
}

std::optional<TrayPresence::Time> TrayPresence::wake_at(bool dot_enabled) const {
  if (!waiting_hidden_ || !dot_enabled || dot_seen(true)) return std::nullopt;
  return deadline_;
}

TrayPresence::Close TrayPresence::close_requested(bool dot_enabled) {
  if (notice_open_) return Close::kIgnore;
  if (dot_seen(dot_enabled) || notice_given_) return Close::kHide;
  notice_given_ = true;
  notice_open_ = true;
  return Close::kNoticeFirst;
}

}  // namespace tvl::shell
