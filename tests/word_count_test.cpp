// The case study's steps: each finds the ten words that a shell pipeline counted beside the text,
// and each step keeps the saving it was made for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <optimize_demo/allocation_counter.h>
#include "word_count.h"

namespace demo::words {
namespace {

// GPL-3.top10: "WORD COUNT" per line.
TopWords expectedTopTen() {
  std::ifstream in(OPTIMIZE_DEMO_CASE_TOP_TEN);
  TopWords top;
  WordCount entry;
  while (in >> entry.word >> entry.count) {
    top.push_back(entry);
  }
  return top;
}

struct Cost {
  std::int64_t allocations = 0;
  std::int64_t bytes = 0;
};

Cost costOf(const Step& step) {
  const instruments::AllocationCounter counter;
  static_cast<void>(step.run(OPTIMIZE_DEMO_CASE_TEXT));
  return {counter.count(), counter.bytes()};
}

const Step& stepNamed(std::string_view name) {
  for (const Step& step : steps) {
    if (step.name == name) {
      return step;
    }
  }
  throw std::invalid_argument(std::string(name));
}

class WordCountTest : public testing::TestWithParam<Step> {};

TEST_P(WordCountTest, FindsTheTenWordsCountedBesideTheText) {
  const TopWords expected = expectedTopTen();
  ASSERT_EQ(expected.size(), topCount);
  EXPECT_EQ(GetParam().run(OPTIMIZE_DEMO_CASE_TEXT), expected);
}

TEST_P(WordCountTest, AFileThatCannotBeReadHasNoWords) {
  EXPECT_TRUE(GetParam().run("/nonexistent/text").empty());
}

// Small texts for what the long one cannot show: it has no word with a `z`, no tie among its ten,
// and a final line feed. (text, the words it must give)
TEST_P(WordCountTest, CountsEveryWordOfASmallText) {
  const struct {
    std::string_view text;
    TopWords expected;
  } cases[] = {
      {"zebra b a zebra", {{"zebra", 2}, {"a", 1}, {"b", 1}}},
      {"Zebra,b.\nA ZEBRA-b\n", {{"b", 2}, {"zebra", 2}, {"a", 1}}},
  };
  // A file of the case's own, named by the case and by a number drawn for this run: the steps'
  // cases run at once under ctest -j, and another checkout's run may share the directory.
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string path = testing::TempDir() + "optimize_demo_" + name + "_" +
                           std::to_string(std::random_device{}()) + ".txt";
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(GetParam().run(path), expected);
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Steps, WordCountTest, testing::ValuesIn(steps),
                         [](const testing::TestParamInfo<Step>& info) {
                           std::string name(info.param.name);
                           for (char& c : name) {
                             c = c == ' ' ? '_' : c;
                           }
                           return name;
                         });

// What each step was made to save, as a bound on its allocations against the step before: the
// counts themselves depend on the text and the library (a node per distinct word, a string per
// word too long for the inline buffer), so each test holds only the step's own point.
TEST(WordCountSavingTest, OneBufferDropsTheLinesAndTheVectorOfWords) {
  const Cost first = costOf(stepNamed("first"));
  const Cost buffer = costOf(stepNamed("one buffer"));
  EXPECT_LT(buffer.allocations, first.allocations);
  EXPECT_LT(buffer.bytes * 2, first.bytes);
}

TEST(WordCountSavingTest, LookingUpByViewMakesNoStringToLookUp) {
  EXPECT_LE(costOf(stepNamed("looked up by view")).allocations,
            costOf(stepNamed("hashed")).allocations);
}

TEST(WordCountSavingTest, PartialSortCopiesNoStrings) {
  const Cost sortAll = costOf(stepNamed("looked up by view"));
  const Cost sortTen = costOf(stepNamed("partially sorted"));
  EXPECT_LT(sortTen.allocations, sortAll.allocations);
  EXPECT_LT(sortTen.bytes, sortAll.bytes);
}

#ifdef __cpp_lib_memory_resource
TEST(WordCountSavingTest, TheArenaTakesTheNodesInAFewBlocks) {
  // The text, the arena's blocks (each larger than the last), the views to rank and the ten.
  EXPECT_LE(costOf(stepNamed("in an arena")).allocations, 16);
}
#endif

}  // namespace
}  // namespace demo::words
