// Cutting UTF-8 only between characters: what a long line's pieces may end with.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "utf8.h"

namespace demo {
namespace {

// Checks the byte count that wholeCharacterPrefix returns for complete, truncated and malformed
// input. Each row passes through the one parameterised test, which compares the result with whole,
// counted in bytes, not characters. The letter a with E4 BC 98 gives 4; without the final byte the
// answer falls to 1, since the begun character is left out entirely.
struct CutCase {
  const char* name;
  // Built from a literal, so the length stops at the first zero byte; a row with an embedded zero
  // would need an explicit length.
  std::string_view bytes;
  std::size_t whole;
};

class WholeCharacterPrefixTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(WholeCharacterPrefixTest, StopsBeforeACharacterThatIsCutShort) {
  EXPECT_EQ(wholeCharacterPrefix(GetParam().bytes), GetParam().whole);
}

// Malformed input differs by kind: three stray continuation bytes after a are kept, giving 4,
// while a trailing FF is left out, giving 2.
INSTANTIATE_TEST_SUITE_P(Cases, WholeCharacterPrefixTest,
                         ::testing::Values(CutCase{"Empty", "", 0}, CutCase{"Ascii", "abc", 3},
                                           CutCase{"WholeThreeByteCharacter", "a\xE4\xBC\x98", 4},
                                           CutCase{"ThreeByteCharacterMissingOne", "a\xE4\xBC", 1},
                                           CutCase{"ThreeByteCharacterMissingTwo", "a\xE4", 1},
                                           // Devanagari and Thai start with the lead 0xE0.
                                           CutCase{"LeadE0MissingOne", "a\xE0\xA4", 1},
                                           CutCase{"WholeLeadE0Character", "a\xE0\xA4\x95", 4},
                                           CutCase{"WholeTwoByteCharacter", "\xC3\xA9", 2},
                                           CutCase{"TwoByteCharacterMissingOne", "ab\xC3", 2},
                                           CutCase{"WholeFourByteCharacter", "\xF0\x9F\x98\x80", 4},
                                           CutCase{"FourByteCharacterMissingOne", "a\xF0\x9F\x98",
                                                   1},
                                           CutCase{"OnlyAPartialCharacter", "\xE4\xBC", 0},
                                           CutCase{"StrayContinuationBytes", "a\x80\x80\x80", 4},
                                           CutCase{"InvalidByteReadAsALead", "ab\xFF", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo
