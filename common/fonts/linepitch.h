// Line pitch of a font: the distance from one baseline to the next when the
// font is set in consecutive lines, in 1/600 inch. The text-column composer
// asks once for every new font it meets and falls back to ascent plus descent
// when the answer is 0 (unknown).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

// Character effects a measurement may ask for (the low six bits count).
inline constexpr uint8_t kEffectBold = 0x01;
inline constexpr uint8_t kEffectItalic = 0x02;
inline constexpr uint8_t kEffectMask = 0x3F;

// Face names are cut to this many bytes before they are measured, as the
// character format that first measured them held no more.
inline constexpr size_t kMaxMeasuredFaceName = 31;

// Where a pitch comes from: a font file, or fixed numbers in tests.
class TLinePitchSource {
 public:
  virtual ~TLinePitchSource() = default;
  // The pitch of `face` at `twips` (1/20 point) with `effects`, in 1/600 inch;
  // 0 when unknown. May throw: the caller turns a failure into 0.
  virtual int32_t LinePitch(std::string_view face, int32_t twips, uint8_t effects) = 0;
};

// The installed fonts, found by name through fontconfig and read with FreeType.
std::unique_ptr<TLinePitchSource> MakeFontFilePitchSource();

class TRichMetrics {
 public:
  // A null source measures the installed fonts.
  explicit TRichMetrics(std::unique_ptr<TLinePitchSource> source = nullptr);

  void SetFontName(std::string name) { fontName = std::move(name); }
  void SetStyle(uint8_t effects) { style = effects; }
  // Kept in twentieths of a point, so sizes closer than that share a pitch.
  void SetSize(float points);

  // The pitch of the font set above, 0 when unknown; measured once per
  // size, name and style and then answered from the cache. A failing
  // measurement gives 0, which is cached like any answer.
  int32_t MeasureLinePitch();

 private:
  std::unique_ptr<TLinePitchSource> source;
  uint8_t style = 0;
  std::string fontName = "Arial";
  int32_t twips = 200;
  // Keyed by the three parts apart, so "Arial1" at style 0 and "Arial" at
  // style 10 never share an item.
  std::map<std::tuple<int32_t, std::string, uint8_t>, int32_t> cache;
};
