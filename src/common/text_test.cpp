#include "common/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Names are lower-cased by the lower-case mapping and compared by case folding: KELVIN SIGN is
// "k" for both, LONG S and final sigma are lower case already but fold to "s" and sigma, and
// I WITH DOT ABOVE lower-cases to "i" but folds to nothing.
TEST(LetterCaseOfNames, LowerCasingAndFoldingDiffer) {
  struct Case {
    std::string_view name, lower, other;
    bool equalFolded;  // EqualFold(name, other)
  };
  const Case cases[] = {
      {"BRIDGE.BREA\u212a", "bridge.break", "bridge.break", true},
      {"cla\u017f\u017f", "cla\u017f\u017f", "CLASS", true},
      {"\u03a3\u03c2", "\u03c3\u03c2", "\u03c3\u03c3", true},
      {"T.\u0130D", "t.id", "t.id", false},
      {"STRA\u1e9eE", "stra\u00dfe", "strasse", false},
      {"\xff\xfe", "\xff\xfe", "\xff\xfe", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.name), c.lower) << c.name;
    EXPECT_EQ(EqualFold(c.name, c.other), c.equalFolded) << c.name << " ~ " << c.other;
  }
}

}  // namespace
}  // namespace common
