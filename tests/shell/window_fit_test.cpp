#include "shell/window_fit.h"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

TEST(WindowFit, TheFirstWindowFitsTheWorkArea) {
  struct Case {
    const char* name;
    WindowSize monitor, workarea;
    std::optional<WindowSize> saved;
    WindowSize size, minimum;
  };
  const Case cases[] = {
      {"a full HD screen: the defined size", {1920, 1080}, {1920, 1048}, {}, {480, 760},
       {420, 620}},
      {"1366x768 with a 32 px panel (xfwm4)", {1366, 768}, {1366, 736}, {}, {480, 688},
       {420, 620}},
      {"1280x800 on Wayland, panels unknown (Plasma's 44 px)", {1280, 800}, {1280, 800}, {},
       {480, 704}, {420, 620}},
      {"a netbook smaller than the minimum", {1024, 600}, {1024, 576}, {}, {480, 528},
       {420, 528}},
      {"the user's own size, kept where it fits", {1920, 1080}, {1920, 1048},
       WindowSize{700, 900}, {700, 900}, {420, 620}},
      {"the user's size from a bigger screen, clamped", {1366, 768}, {1366, 736},
       WindowSize{1600, 1000}, {1350, 688}, {420, 620}},
      {"a saved size below the minimum is raised to it", {1920, 1080}, {1920, 1048},
       WindowSize{100, 100}, {420, 620}, {420, 620}},
      {"no screen reported: as defined", {0, 0}, {0, 0}, {}, {480, 760}, {420, 620}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFit fit = fit_window(WindowDefinition{}, c.monitor, c.workarea, c.saved);
    EXPECT_EQ(fit.size.width, c.size.width);
    EXPECT_EQ(fit.size.height, c.size.height);
    EXPECT_EQ(fit.minimum.width, c.minimum.width);
    EXPECT_EQ(fit.minimum.height, c.minimum.height);
  }
}

}  // namespace
}  // namespace tvl::shell
