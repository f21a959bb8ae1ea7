#include "standins/lumeta/hostfont.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A piece of a long text measured at once stays far below the 2^25 pixels of
// Qt's fixed point, however wide its characters.
constexpr qsizetype kMeasurePiece = 1024;
constexpr qsizetype kBoundaryWindow = 64;

int32_t ClampUnits(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::round(v), lo, hi));
}

// Where the piece that starts at `from` ends: at a word's end when there is
// one in its last quarter, so that shaping and kerning are cut between words,
// else at a character's end, never inside a character.
qsizetype PieceEnd(const QString& text, qsizetype from) {
  const qsizetype limit = from + kMeasurePiece;
  if (limit >= text.size()) return text.size();
  for (qsizetype i = limit; i > from + kMeasurePiece * 3 / 4; --i)
    if (text[i - 1].isSpace()) return i;
  // Characters are short: a window about the limit finds their boundary
  // without reading the whole text again for every piece.
  const qsizetype start = std::max(from, limit - kBoundaryWindow);
  const qsizetype length = std::min(text.size() - start, 2 * kBoundaryWindow);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.constData() + start, length);
  graphemes.setPosition(limit - start);
  if (graphemes.isAtBoundary()) return limit;
  const qsizetype back = graphemes.toPreviousBoundary();
  if (back > 0) return start + back;
  const qsizetype next = graphemes.toNextBoundary();
  return next > 0 ? start + next : limit;
}

}  // namespace

void SetFontPixels(LumetaFont& font, double pixels) {
  const double wanted = std::isnan(pixels) ? 1 : std::clamp(std::round(pixels), 1.0, 1e12);
  if (wanted <= kMaxFontPixels) {
    font.font.setPixelSize(static_cast<int>(wanted));
    font.scale = 1;
  } else {
    font.font.setPixelSize(kMaxFontPixels);
    font.scale = wanted / kMaxFontPixels;
  }
}

HostRect MeasureFontText(const LumetaFont& font, const QString& text) {
  const QFontMetricsF m(font.font);
  double width = 0;
  for (qsizetype at = 0; at < text.size();) {
    const qsizetype end = PieceEnd(text, at);
    width += m.horizontalAdvance(text.mid(at, end - at));
    at = end;
  }
  return HostRect{0, ClampUnits(-m.ascent() * font.scale), ClampUnits(width * font.scale),
                  ClampUnits(m.descent() * font.scale)};
}

int32_t FontAscent(const LumetaFont& font) {
  return ClampUnits(QFontMetricsF(font.font).ascent() * font.scale);
}

int32_t FontDescent(const LumetaFont& font) {
  return ClampUnits(QFontMetricsF(font.font).descent() * font.scale);
}

int32_t FontLineSpacing(const LumetaFont& font) {
  return ClampUnits(QFontMetricsF(font.font).lineSpacing() * font.scale);
}

void DrawFontText(QPainter& p, const LumetaFont& font, const QString& text,
                  const std::vector<int16_t>& advances) {
  p.setFont(font.font);
  if (font.scale != 1) p.scale(font.scale, font.scale);
  if (advances.empty()) {
    p.drawText(QPointF(0, 0), text);
    return;
  }
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  double at = 0;
  for (qsizetype i = 0; i < text.size();) {
    graphemes.setPosition(i);
    qsizetype end = graphemes.toNextBoundary();
    if (end <= i || end > text.size()) end = i + 1;
    p.drawText(QPointF(at / font.scale, 0), text.mid(i, end - i));
    for (qsizetype j = i; j < end && j < static_cast<qsizetype>(advances.size()); ++j) at += advances[j];
    i = end;
  }
}
