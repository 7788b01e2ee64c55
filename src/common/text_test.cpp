#include "common/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ToLower, MapsAsciiAndCommonLetters) {
  EXPECT_EQ(ToLower("Project_NAME"), "project_name");
  EXPECT_EQ(ToLower("ÄÖÜ"), "äöü");
  EXPECT_EQ(ToLower("ΣΑ"), "σα");
  EXPECT_EQ(ToLower("\xff\xfe"), "\xff\xfe");  // malformed bytes pass through
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
}

}  // namespace
}  // namespace common
