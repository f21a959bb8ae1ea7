#include "common/fonts/uvspace.h"

#include "common/numeric/roundeven.h"

namespace {

// The longest prefix of at most `max` bytes that does not split a UTF-8
// sequence.
std::string_view CutFaceName(std::string_view name, size_t max) {
  if (name.size() <= max) return name;
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

}  // namespace

TRichMetrics::TRichMetrics(std::unique_ptr<TLinePitchSource> source_)
    : source(source_ ? std::move(source_) : MakeFontFilePitchSource()) {}

void TRichMetrics::SetSize(float points) {
  twips = RoundEven(static_cast<double>(points) * 20.0);
}

int32_t TRichMetrics::MeasureLinePitch() {
  auto key = std::make_tuple(twips, fontName, style);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  int32_t pitch = 0;
  try {
    pitch = source->LinePitch(CutFaceName(fontName, kMaxMeasuredFaceName), twips,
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
