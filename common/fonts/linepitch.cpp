#include "common/fonts/linepitch.h"

#include "common/numeric/rounding.h"
#include "platform/codepage.h"

namespace {
constexpr double kTwipsPerPoint = 20.0;
}

TRichMetrics::TRichMetrics(std::unique_ptr<TLinePitchSource> source_)
    : source(source_ ? std::move(source_) : MakeFontFilePitchSource()) {}

void TRichMetrics::SetSize(float points) {
  twips = RoundEven(static_cast<double>(points) * kTwipsPerPoint);
}

int32_t TRichMetrics::MeasureLinePitch() {
  auto key = std::make_tuple(twips, fontName, style);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  int32_t pitch = 0;
  try {
    pitch = source->LinePitch(CutShort(fontName, kMaxMeasuredFaceName), twips,
                              static_cast<uint8_t>(style & kEffectMask));
  } catch (...) {
    // A font that cannot be measured has an unknown pitch; the composer then
    // spaces lines by ascent plus descent.
    pitch = 0;
  }
  if (pitch < 0) pitch = 0;
  cache.emplace(std::move(key), pitch);
  return pitch;
}
