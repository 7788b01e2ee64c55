#include "common/text.h"

#include <gtest/gtest.h>

#include "base/letter_case.h"

namespace common {
namespace {

TEST(ToLower, MapsAsciiAndCommonLetters) {
  EXPECT_EQ(ToLower("Project_NAME"), "project_name");
  EXPECT_EQ(ToLower("ÄÖÜ"), "äöü");
  EXPECT_EQ(ToLower("ΣΑ"), "σα");
  EXPECT_EQ(ToLower("\xff\xfe"), "\xff\xfe");  // malformed bytes pass through
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
  // An overlong form is malformed, not the letter it would spell.
  EXPECT_EQ(ToLower("\xC0\xAF"), "\xC0\xAF");
  EXPECT_EQ(ToLower("A\xE0\x80\xAF"
                    "B"),
            "a\xE0\x80\xAF"
            "b");
}

// Store keys compare lower-cased; JSON member names compare case-folded. Folding also joins the
// signs that lower-casing keeps apart from the letters they look like.
TEST(ToLower, KeepsApartWhatCaseFoldingJoins) {
  for (std::string_view sign : {"\u212a", "\u017f", "\u00b5"}) {
    const std::string folded = sign == "\u212a" ? "k" : sign == "\u017f" ? "s" : "\u03bc";
    EXPECT_TRUE(base::EqualCaseFolded(sign, folded)) << sign;
    EXPECT_FALSE(EqualFold(sign, folded)) << sign;
  }
}

}  // namespace
}  // namespace common
