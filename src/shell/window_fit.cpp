#include "shell/window_fit.h"

#include <algorithm>

namespace tvl::shell {

WindowFit fit_window(const WindowDefinition& d, WindowSize monitor, WindowSize workarea,
                     std::optional<WindowSize> saved) {
  WindowFit fit{saved.value_or(WindowSize{d.width, d.height}), {d.min_width, d.min_height}};
  if (workarea.width <= 0 || workarea.height <= 0) {  // a display that reports no screen
    fit.size.width = std::max(fit.size.width, fit.minimum.width);
    fit.size.height = std::max(fit.size.height, fit.minimum.height);
    return fit;
  }
  WindowSize room{workarea.width - kFrameAllowance.width,
                  workarea.height - kFrameAllowance.height};
  if (workarea == monitor) room.height -= kUnknownPanelAllowance.height;
  room = {std::max(room.width, 1), std::max(room.height, 1)};
  // A screen smaller than the minimum: a window seen whole beats the minimum.
  fit.minimum = {std::min(fit.minimum.width, room.width), std::min(fit.minimum.height, room.height)};
  fit.size = {std::clamp(fit.size.width, fit.minimum.width, room.width),
              std::clamp(fit.size.height, fit.minimum.height, room.height)};
  return fit;
}

}  // namespace tvl::shell
