// A host font: the Qt font that draws and measures it, and the factor from
// that font's pixels to page units. Qt keeps glyph positions in 26.6 fixed
// point (a line wraps past 2^25 pixels) and its font engines fail long
// before the sizes a page can ask for (ascents turn negative from about
// 25,000 pixels, glyphs become boxes past 65,535), so a larger font is set at
// kMaxFontPixels and scaled, and long texts are measured piece by piece.
#pragma once

#include <QFont>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <vector>

#include "common/host/hostcallbacks.h"

struct LumetaFont {
  QFont font;
  double scale = 1;  // page units per pixel of `font`
};

// Fonts up to this many pixels to the em are set as asked.
inline constexpr int kMaxFontPixels = 2048;

// `font` set `pixels` page units to the em (at least 1).
void SetFontPixels(LumetaFont& font, double pixels);

// The box of `text` relative to its origin on the baseline, each side within
// the 32-bit range (held at its end when the text reaches beyond it).
HostRect MeasureFontText(const LumetaFont& font, const QString& text);
// The font's ascent, descent and line spacing in page units.
int32_t FontAscent(const LumetaFont& font);
int32_t FontDescent(const LumetaFont& font);
int32_t FontLineSpacing(const LumetaFont& font);

// Draws `text` with its origin at the painter's origin; `advances` (one per
// UTF-16 unit, or empty) places each character at the sum of the advances
// before it. A character of several units (a surrogate pair, a base letter
// and its marks) is drawn whole, at its first unit's place.
void DrawFontText(QPainter& p, const LumetaFont& font, const QString& text,
                  const std::vector<int16_t>& advances);
