// Random columns (fixed seed) with hostile widths: zero, negative and beyond
// 16 bits, and column widths from negative to the largest. Whatever the
// input, every character is drawn at most once, only blanks go undrawn, and
// the lines follow each other through the list.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/composer/textcolumn.h"
#include "tests/composer/fixedhost.h"

namespace {

// Number of random columns to build; each round gets a fresh host and composer, so nothing carries
// over between rounds.
constexpr int kColumns = 1500;

TEST(ComposerRandom, EveryCharacterIsDrawnAtMostOnceAndOnlyBlanksAreLeftOut) {
  // A fixed seed makes every round repeatable, and the failure messages name the round to rerun.
  std::mt19937 random(20261214);
  // Returns one of its arguments chosen uniformly, so repeating a value weights it: pick(0, 0, 0,
  // 1, 2, 3) adds text half the time.
  auto pick = [&](auto... values) {
    const std::vector<int64_t> all{static_cast<int64_t>(values)...};
    return all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random)];
  };
  for (int round = 0; round < kColumns; ++round) {
    TFixedHost host;
    for (char16_t c : std::u16string(u"abcdeWX ")) {
      // Widths cover zero, negative, beyond 16 bits and near the int32 range, with a random width
      // from 0 to 400 as the last choice.
      host.widths[c] =
          static_cast<int32_t>(pick(0, 1, 37, 100, 250, -60, 40000, 1'000'000'000,
                                    std::uniform_int_distribution<int>(0, 400)(random)));
    }
    TLMCompositor column(&host, std::make_unique<TFixedPitch>());
    // The leading is 0, 1.5 or -3.5.
    column.SetLeading(static_cast<double>(pick(0, 3, -7)) / 2);
    column.SetAngle(static_cast<int32_t>(pick(0, 90, 33, -400)));
    const int ops = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < ops; ++i) {
      switch (pick(0, 0, 0, 1, 2, 3)) {
        case 0: {
          std::u16string text;
          const int n = std::uniform_int_distribution<int>(0, 8)(random);
          for (int j = 0; j < n; ++j)
            text += u"abcdeWX \t\n"[pick(0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9)];
          column.AddText(text);
          break;
        }
        case 1:
          column.LineBreak();
          break;
        case 2:
          column.Blank();
          break;
        default:
          column.SetSize(static_cast<float>(pick(6, 12, 24)));
          break;
      }
    }
    // Widths run from negative through zero up to the int32 maximum.
    const auto width = static_cast<int32_t>(
        pick(-100, 0, 1, 99, 250, 1000, 100000, std::numeric_limits<int32_t>::max()));
    // 9 is not an alignment code, so it exercises the fallback for unknown codes.
    const auto alignment = static_cast<uint8_t>(pick(0, 1, 2, 3, 9));
    column.composeColumn(width, alignment);
    // These are called on every input only to show they cope; their results are not checked.
    column.displayColumn(500, 500);
    (void)column.ColumnHeight();

    const auto& chars = column.Chars();
    const auto n = static_cast<int32_t>(chars.size());
    // A column of zero or negative width lays out no lines and draws nothing.
    if (width <= 0) {
      EXPECT_EQ(column.LineCount(), 0);
      EXPECT_TRUE(host.runs.empty());
      continue;
    }
    ASSERT_GE(column.LineCount(), 1);
    std::vector<int> drawn(chars.size(), 0);
    int32_t next = 0;
    for (const auto& line : column.Lines()) {
      // Lines must move forward: none may start before the end of an earlier one.
      ASSERT_GE(line.firstChar, next) << "round " << round;
      ASSERT_LE(line.lastChar, n - 1) << "round " << round;
      for (int32_t i = line.firstChar; i <= line.lastChar; ++i) ++drawn[i];
      // The max keeps next from falling back after an empty line whose lastChar is below its
      // firstChar.
      next = std::max(next, line.lastChar + 1);
    }
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_LE(drawn[i], 1) << "round " << round << " char " << i;
      // The only characters a line may leave undrawn are blanks.
      if (drawn[i] == 0) {
        EXPECT_EQ(chars[i].code, u' ') << "round " << round << " char " << i;
      }
    }
  }
}

}  // namespace
