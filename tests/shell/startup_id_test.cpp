#include "shell/startup_id.h"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

TEST(StartupIdTime, ReadsTheTimeOfTheUsersActionOrNone) {
  struct Case {
    const char* id;
    std::optional<uint32_t> time;
  };
  const Case cases[] = {
      {"gnome-shell-1234-host-tavelune-1_TIME98765", 98765u},
      {"xfce4-panel/|usr|bin|tavelune/1234-5-host_TIME4294967295", 4294967295u},
      // The last "_TIME" counts: launchers put the time at the end.
      {"a_TIME1-b_TIME22", 22u},
      {"", std::nullopt},
      {"no-time-here", std::nullopt},
      {"trailing_TIME", std::nullopt},
      {"zero_TIME0", std::nullopt},  // 0 is what window managers reject
      {"too-big_TIME4294967296", std::nullopt},
      {"junk_TIME12x", std::nullopt},
      {"sign_TIME-5", std::nullopt},
      // A Wayland activation token is opaque: no time in it.
      {"3a7f9c0e-0b1d-4c2e-9f00-1234567890ab", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
  }
}

}  // namespace
}  // namespace tvl::shell
