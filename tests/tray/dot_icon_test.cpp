#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "tray/tray.h"

namespace tvl {
namespace {

uint8_t alpha(const std::vector<uint8_t>& img, int x, int y) { return img[(y * 36 + x) * 4 + 3]; }

TEST(DotIcon, SizeAndRow3AlphaTable) {
  auto img = dot_icon("offline");
  ASSERT_EQ(img.size(), 5184u);
  const uint8_t expected[] = {81, 148, 200, 235, 252, 252, 235, 200, 148, 81};
  for (int x = 0; x < 36; ++x) {
    uint8_t want = (x >= 13 && x <= 22) ? expected[x - 13] : 0;
    EXPECT_EQ(alpha(img, x, 3), want) << "column " << x;
  }
}

TEST(DotIcon, Row17AndCounts) {
  auto img = dot_icon("p2p");
  EXPECT_EQ(alpha(img, 17, 17), 255);
  EXPECT_EQ(alpha(img, 3, 17), 252);
  EXPECT_EQ(alpha(img, 2, 17), 0);
  int opaque = 0, partial = 0, clear = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 36; ++x) {
      uint8_t a = alpha(img, x, y);
      (a == 255 ? opaque : a == 0 ? clear : partial)++;
      bool border = x <= 2 || x >= 33 || y <= 2 || y >= 33;
      if (border) {
        EXPECT_EQ(a, 0) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(opaque, 648);
  EXPECT_EQ(partial, 92);
  EXPECT_EQ(clear, 556);
}

TEST(DotIcon, ColourPerKeyExactMatchOnly) {
  struct Case {
    const char* key;
    uint8_t r, g, b;
  };
  const Case cases[] = {
      {"p2p", 10, 138, 95},      {"relay", 123, 201, 111}, {"connecting", 178, 106, 0},
      {"error", 255, 107, 74},   {"offline", 102, 102, 102}, {"P2P", 102, 102, 102},
      {"", 102, 102, 102},       {"relay ", 102, 102, 102},
  };
  for (const auto& c : cases) {
    auto img = dot_icon(c.key);
    std::set<std::tuple<int, int, int>> colours;
    for (size_t i = 0; i < img.size(); i += 4) colours.insert({img[i], img[i + 1], img[i + 2]});
    ASSERT_EQ(colours.size(), 1u) << c.key;
    EXPECT_EQ(*colours.begin(), std::make_tuple(int(c.r), int(c.g), int(c.b))) << c.key;
  }
}

// The panel's lamp reads the same file, so the dot must draw exactly what it says.
TEST(DotIcon, ColoursComeFromTheSharedTable) {
  std::ifstream in(std::filesystem::path(TAVELUNE_SOURCE_DIR) / "src/tray/status-colours.json");
  ASSERT_TRUE(in);
  const json table = json::parse(in);
  ASSERT_TRUE(table.contains("offline"));
  auto drawn = [](std::string_view key) {
    auto img = dot_icon(key);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", img[0], img[1], img[2]);
    return std::string(hex);
  };
  auto lower = [](std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  for (const auto& [key, colour] : table.items()) {
    EXPECT_EQ(drawn(key), lower(colour.get<std::string>())) << key;
  }
  EXPECT_EQ(drawn("no such key"), lower(table["offline"].get<std::string>()));
}

}  // namespace
}  // namespace tvl
