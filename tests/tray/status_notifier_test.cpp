#include "tray/status_notifier.h"

#include <gtest/gtest.h>

#include "tray/tray.h"

namespace tvl {
namespace {

TEST(StatusNotifierPixmap, IsArgbInNetworkOrderOfTheSamePixels) {
  // Two pixels: opaque p2p green, and a half-transparent red.
  std::vector<uint8_t> rgba = {10, 138, 95, 255, 255, 107, 74, 128};
  EXPECT_EQ(rgba_to_network_argb(rgba), (std::vector<uint8_t>{255, 10, 138, 95, 128, 255, 107, 74}));
  // The dot keeps its size and its centre pixel.
  auto dot = dot_icon("relay");
  auto argb = rgba_to_network_argb(dot);
  ASSERT_EQ(argb.size(), dot.size());
  const size_t centre = (17 * kDotSize + 17) * 4;
  EXPECT_EQ((std::vector<uint8_t>(argb.begin() + centre, argb.begin() + centre + 4)),
            (std::vector<uint8_t>{255, 123, 201, 111}));
}

TEST(DbusmenuLabel, ShowsUnderscoresAsThemselves) {
  struct Case {
    const char* text;
    const char* label;
  };
  const Case cases[] = {
      {"状态：已连接", "状态：已连接"},
      {"状态：net_1", "状态：net__1"},
      {"__", "____"},
      {"<b>P2P</b>", "<b>P2P</b>"},  // labels are plain text: nothing else changes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
}

}  // namespace
}  // namespace tvl
