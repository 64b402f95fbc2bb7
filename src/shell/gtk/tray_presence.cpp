#include "shell/gtk/tray_presence.h"

namespace tvl::shell {

bool TrayPresence::should_show(bool dot_enabled) {
  return waiting_hidden_ && !dot_seen(dot_enabled);
}

TrayPresence::Close TrayPresence::close_requested(bool dot_enabled) {
  if (notice_open_) return Close::kIgnore;
  if (dot_seen(dot_enabled) || notice_given_) return Close::kHide;
  notice_given_ = true;
  notice_open_ = true;
  return Close::kNoticeFirst;
}

}  // namespace tvl::shell
