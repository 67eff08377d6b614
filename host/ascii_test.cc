#include "host/ascii.h"

#include <gtest/gtest.h>

TEST(AsciiTest, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(host::upper_case("c:\\Fido\xe4-1"), "C:\\FIDO\xe4-1");
  EXPECT_EQ(host::lower_case("NET.General\xc4"), "net.general\xc4");
  EXPECT_TRUE(host::equal_ignoring_case("Net.General", "NET.GENERAL"));
  EXPECT_FALSE(host::equal_ignoring_case("NET.GENERAL", "NET.GENERA"));
  EXPECT_FALSE(host::equal_ignoring_case("\xe4", "\xc4"));
}
