#pragma once
// The first size of the window on the screen it opens on. The panel's 760 px height plus a title
// bar and a desktop panel does not fit a 768 or 800 px tall screen, and a window manager then
// puts the title bar off screen. Display-free: the GTK shell passes the monitor's work area.
#include <optional>

#include "shell/description.h"

namespace tvl::shell {

struct WindowSize {
  int width = 0, height = 0;
  bool operator==(const WindowSize& o) const { return width == o.width && height == o.height; }
};

// Room for what the window manager adds around the content: a title bar (KWin's is 29 px,
// xfwm4's frame 34 px in all) and borders.
inline constexpr WindowSize kFrameAllowance{16, 48};
// Wayland compositors tell clients no work area (it reads as the whole monitor), so panels are
// not known: room for one (Plasma's default is 44 px, GNOME's top bar 32 px).
inline constexpr WindowSize kUnknownPanelAllowance{0, 48};

struct WindowFit {
  WindowSize size;     // the default size
  WindowSize minimum;  // the definition's minimum, lowered only where the screen is smaller
};

// monitor: the whole monitor; workarea: what panels leave of it (the same when unknown).
// saved: the size the user last gave the window, if any; kept within the same bounds.
WindowFit fit_window(const WindowDefinition& definition, WindowSize monitor, WindowSize workarea,
                     std::optional<WindowSize> saved);

}  // namespace tvl::shell
