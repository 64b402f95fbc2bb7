#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace tvl {
namespace {

TEST(Result, ValueOfAFailureThrowsItsMessageAndMoveOnlyValuesPass) {
  Result<std::unique_ptr<int>> none = Unexpected("no tray");
  try {
    (void)none.value();
    ADD_FAILURE() << "value() of a failure returned";
  } catch (const BadResultAccess& e) {
    EXPECT_EQ(e.error(), "no tray");
  }

  Result<std::unique_ptr<int>> some = std::make_unique<int>(7);
  std::unique_ptr<int> taken = *std::move(some);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace tvl
