// The host services a text-column composer draws and measures with: exactly
// the host entries the composer calls, each named after its entry. A thin
// adapter over HostCallbacks serves a real host; tests serve fixed metrics.
#pragma once

#include <cstdint>
#include <string_view>

// A host font; 0 is no font (a failed creation leaves 0 and drawing goes on).
using TComposerFont = uint32_t;

// The box HostMeasureText fills, in 1/600 inch.
struct TComposerBox {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What HostGetFontMetric answers for each index the composer asks.
enum class TFontMetric : int32_t { Ascent = 13, Descent = 14 };

class TComposerHost {
 public:
  virtual ~TComposerHost() = default;

  // Entry 30: later text is drawn rotated by `degrees`.
  virtual void SetRotation(float degrees) = 0;
  // Entry 31: the colour of later drawing.
  virtual void SetColour(uint8_t red, uint8_t green, uint8_t blue) = 0;
  // Entry 37: `face` as a short string, size in 1/100 point, `weight` a class
  // from -7 to 7 (0 regular), `style` 1 italic. The adapter adds the "19U"
  // character set and the trailing 0 the composer always passes.
  virtual TComposerFont CreateFont(std::string_view face, int32_t centiPoints, int32_t weight,
                                   int32_t style) = 0;
  // Entry 40: releases `font` and clears it.
  virtual void ReleaseFont(TComposerFont& font) = 0;
  // Entry 58 with mode 2: the box of `length` code units set in `font`.
  virtual TComposerBox MeasureText(const char16_t* text, int32_t length, TComposerFont font) = 0;
  // Entry 62.
  virtual int32_t GetFontMetric(TComposerFont font, TFontMetric which) = 0;
  // Entry 16: `advances` places each code unit; null lets the font space them.
  virtual void DrawText(const char16_t* text, int32_t length, TComposerFont font, int32_t x,
                        int32_t y, const int16_t* advances) = 0;
};
