/*
 * Checks TRichMetrics, which turns a face name, a point size and effect bits into a line pitch by
 * asking a TLinePitchSource. It keeps each answer for its size in twips, name and style, so a
 * repeated question never reaches the source. Sizes round to twips with halves going to even and
 * are capped at INT32_MAX. Names are cut to 31 bytes without splitting a character. A source that
 * throws gives 0, and that answer is kept too. TRecordingPitch logs every question; the last test
 * uses the default source on installed fonts.
 */
#include "common/fonts/linepitch.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TAsked {
  std::string face;
  int32_t twips;
  uint8_t effects;
};

// Answers twips / 2 and records every question.
class TRecordingPitch : public TLinePitchSource {
 public:
  // The log is held by reference and must outlive the metrics that own this source.
  explicit TRecordingPitch(std::vector<TAsked>& log, bool failing = false)
      : asked(log), fail(failing) {}
  int32_t LinePitch(std::string_view face, int32_t twips, uint8_t effects) override {
    asked.push_back({std::string(face), twips, effects});
    if (fail) throw std::runtime_error("the layout failed");
    return twips / 2;
  }

 private:
  std::vector<TAsked>& asked;
  bool fail;
};

TEST(RichMetrics, MeasuresEachSizeNameAndStyleOnce) {
  std::vector<TAsked> asked;
  TRichMetrics metrics(std::make_unique<TRecordingPitch>(asked));
  // The defaults, Arial at 10 points, are 200 twips, which this source halves to 100.
  EXPECT_EQ(metrics.MeasureLinePitch(), 100);  // "Arial", 10 points, style 0
  EXPECT_EQ(metrics.MeasureLinePitch(), 100);
  metrics.SetSize(12.01f);
  EXPECT_EQ(metrics.MeasureLinePitch(), 120);
  // 12.01 and 12.02 points are 240.2 and 240.4 twips, both of which round to 240, so the kept
  // pitch is reused.
  metrics.SetSize(12.02f);  // the same twentieth of a point
  EXPECT_EQ(metrics.MeasureLinePitch(), 120);
  metrics.SetStyle(kEffectBold);
  metrics.MeasureLinePitch();
  metrics.SetFontName("Courier New");
  metrics.MeasureLinePitch();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].face, "Arial");
  EXPECT_EQ(asked[0].twips, 200);
  EXPECT_EQ(asked[1].twips, 240);
  EXPECT_EQ(asked[2].effects, kEffectBold);
  EXPECT_EQ(asked[3].face, "Courier New");
}

TEST(RichMetrics, SizesRoundToTwentiethsHalvesToEven) {
  const struct {
    float points;
    int32_t twips;
  } cases[] = {{0.125f, 2}, {0.375f, 8}, {10.0f, 200}, {-1.0f, -20}, {1e30f, 2147483647}};
  for (const auto& c : cases) {
    std::vector<TAsked> asked;
    TRichMetrics metrics(std::make_unique<TRecordingPitch>(asked));
    // 0.125 points is 2.5 twips and rounds to 2, while 0.375 is 7.5 and rounds to 8; 1e30 points
    // is capped at INT32_MAX.
    metrics.SetSize(c.points);
    metrics.MeasureLinePitch();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].twips, c.twips) << c.points;
  }
}

TEST(RichMetrics, LongFaceNamesAreCutTo31BytesWithoutSplittingACharacter) {
  std::vector<TAsked> asked;
  TRichMetrics metrics(std::make_unique<TRecordingPitch>(asked));
  metrics.SetFontName(std::string(40, 'A'));
  metrics.MeasureLinePitch();
  // 30 B's and the two bytes of é make 32 bytes; cutting at 31 would split é, so both of its bytes
  // go.
  metrics.SetFontName(std::string(30, 'B') + "\xC3\xA9" + "x");  // é across the cut
  metrics.MeasureLinePitch();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].face, std::string(31, 'A'));
  EXPECT_EQ(asked[1].face, std::string(30, 'B'));
}

TEST(RichMetrics, NameAndStyleDoNotRunTogetherInTheCache) {
  std::vector<TAsked> asked;
  TRichMetrics metrics(std::make_unique<TRecordingPitch>(asked));
  // A key made of name and style run together would read "Arial10" for both settings and skip the
  // second question.
  metrics.SetFontName("Arial1");
  metrics.SetStyle(0);
  metrics.MeasureLinePitch();
  metrics.SetFontName("Arial");
  metrics.SetStyle(10);
  metrics.MeasureLinePitch();
  EXPECT_EQ(asked.size(), 2u);
}

TEST(RichMetrics, AFailingMeasurementGivesZeroOnce) {
  std::vector<TAsked> asked;
  TRichMetrics metrics(std::make_unique<TRecordingPitch>(asked, true));
  EXPECT_EQ(metrics.MeasureLinePitch(), 0);
  // The second call asks nothing, because the failure is kept like any other answer.
  EXPECT_EQ(metrics.MeasureLinePitch(), 0);
  EXPECT_EQ(asked.size(), 1u);
}

// The installed fonts: fonts-liberation2 gives metric-compatible faces, so
// the pitches are those of the named faces: (Windows ascent + descent) / em
// x size at 600 dpi.
TEST(FontFilePitch, MeasuresInstalledFacesAt600Dpi) {
  const struct {
    const char* face;
    float points;
    uint8_t effects;
    int32_t pitch;
  } cases[] = {
      {"Arial", 12, 0, 112},  // 2288 / 2048 x 100
      {"Arial", 24, 0, 223},
      {"Arial", 12, kEffectBold, 112},
      {"Times New Roman", 12, 0, 111},  // 2268 / 2048 x 100
      {"Courier New", 10, 0, 94},       // 2320 / 2048 x 83.3
      {"Arial", 0, 0, 0},               // no size, no pitch
  };
  // A default-built TRichMetrics reads the installed font files. 12 points at 600 dpi is 12 / 72 x
  // 600 = 100 pixels, and the pitch is rounded, so Arial's 111.7 becomes 112 and Courier New's
  // 94.4 becomes 94.
  TRichMetrics metrics;
  for (const auto& c : cases) {
    metrics.SetFontName(c.face);
    metrics.SetSize(c.points);
    metrics.SetStyle(c.effects);
    EXPECT_EQ(metrics.MeasureLinePitch(), c.pitch) << c.face << " " << c.points;
  }
}

}  // namespace
