/*
 * Checks UTF-8 validation, lossy decoding, trimming and length-limited cuts on malformed,
 * multi-byte and boundary input.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace tvl::utf8 {
namespace {

TEST(Utf8, LossyDecodeAndValidity) {
  EXPECT_TRUE(is_valid("héllo 中文"));
  EXPECT_FALSE(is_valid("a\xff"));
  EXPECT_FALSE(is_valid("\xe4\xb8"));  // cut character
  EXPECT_EQ(decode_lossy("a\xffz"), "a\uFFFDz");
  // The two bytes of a cut character share one replacement, while the three surrogate bytes below
  // get one each.
  EXPECT_EQ(decode_lossy("\xe4\xb8"), "\uFFFD");
  EXPECT_EQ(decode_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  tok\n"), "tok");
  EXPECT_EQ(trim("\u3000\u00a0tok\u2029"), "tok");
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Utf8, CutsOnCharacterBoundaries) {
  std::string s = "ab中文";  // 2 + 3 + 3 bytes
  EXPECT_EQ(prefix_on_boundary(s, 4), "ab");
  EXPECT_EQ(prefix_on_boundary(s, 5), "ab中");
  // Four bytes from the end falls inside 中, so the start moves forward to 文 and three bytes
  // remain.
  EXPECT_EQ(suffix_on_boundary(s, 4), "文");
  EXPECT_EQ(suffix_on_boundary(s, 6), "中文");
  EXPECT_EQ(first_chars(s, 3), "ab中");
  EXPECT_EQ(first_chars(s, 10), s);
}

}  // namespace
}  // namespace tvl::utf8
