// Text-column composer: running text appended piece by piece, each piece in
// the current font, size, style and colour, broken greedily into words and
// lines of a column, aligned or justified, and drawn at a point, optionally
// rotated. Tformat8r holds the layout; TLMCompositor measures and draws
// through the host. Positions, widths and heights are 1/600 inch; sizes are
// points.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/composer/composerhost.h"
#include "common/fonts/linepitch.h"

struct HostRecord;

// Alignment codes of composeColumn.
inline constexpr uint8_t kAlignJustify = 0;
inline constexpr uint8_t kAlignLeft = 1;
inline constexpr uint8_t kAlignRight = 2;
inline constexpr uint8_t kAlignCentre = 3;

// Weights SetStyle gives; 0 is "none named".
inline constexpr int32_t kWeightLight = 300;
inline constexpr int32_t kWeightRegular = 400;
inline constexpr int32_t kWeightMedium = 500;
inline constexpr int32_t kWeightBold = 700;

struct TColour {
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const TColour&) const = default;
};

struct TFontDetails {
  float size = 12.0f;  // points
  int32_t weight = kWeightRegular;
  int32_t italic = 0;     // 1 italic
  int32_t underline = 0;  // 1 underlined
  int32_t style1 = 0;     // always 0 and 1, compared like the others
  int32_t style2 = 1;
  std::string name = "Arial";
  int32_t ascent = 0;  // from the host
  int32_t descent = 0;
  int32_t pitch = 0;  // baseline to baseline
  TColour colour;
};

// One UTF-16 unit. A character of several units (a surrogate pair, a letter
// and its marks, an emoji sequence) is measured whole: its first unit has the
// width, the others 0 and `joined` 1, and no line breaks inside it.
struct TComposedChar {
  int32_t width = 0;
  int32_t height = 0;
  int32_t font = 0;  // font-table index
  char16_t code = 0;
  uint8_t hardBreak = 0;  // 1: a line must end after this character
  uint8_t joined = 0;     // 1: this unit belongs to the character before it
};

// A word ended by a blank counts the blank; one ended by a forced break
// counts one more than its characters, which `trailing` takes back.
struct TComposedWord {
  int32_t first = 0;
  int32_t count = 0;
  int32_t width = 0;     // of the characters counted
  int32_t trailing = 0;  // width of the ending character, 0 at the end of the list
  uint8_t hardBreak = 0;
};

struct TComposedLine {
  int32_t firstWord = 0;
  int32_t wordCount = 0;
  int32_t width = 0;   // sum of the words' widths
  int32_t height = 0;  // largest pitch among its characters
  int32_t firstChar = 0;
  int32_t lastChar = -1;  // characters drawn; below firstChar when none
  int32_t offset = 0;     // alignment offset, may be negative
  int32_t baseline = 0;   // from the first line's baseline
  uint8_t hardBreak = 0;
};

struct TPoint {
  int32_t x = 0, y = 0;
  bool operator==(const TPoint&) const = default;
};

// The alignment named by the first character of `text`: C centre, F justify,
// R right, anything else (L, nothing) left.
uint8_t AlignmentCode(std::u16string_view text);

// `point` turned about `centre` by `angle` degrees, counter-clockwise on the
// page (whose y grows downwards). The one rotation rule for outlines and text.
TPoint RotatePoint(TPoint point, TPoint centre, int32_t angle);
void RotatePoints(std::span<TPoint> points, TPoint centre, int32_t angle);

class Tformat8r {
 public:
  // `host` may be null (nothing measured or drawn); a null `pitchSource`
  // measures line pitches from the installed fonts.
  explicit Tformat8r(TComposerHost* host, std::unique_ptr<TLinePitchSource> pitchSource = nullptr);
  // The same with host services the composer owns.
  explicit Tformat8r(std::unique_ptr<TComposerHost> host,
                     std::unique_ptr<TLinePitchSource> pitchSource = nullptr);
  virtual ~Tformat8r() = default;
  Tformat8r(const Tformat8r&) = delete;
  Tformat8r& operator=(const Tformat8r&) = delete;

  void AddText(std::u16string_view text);
  void LineBreak();
  // An empty line.
  void Blank();
  // A width of 0 or less leaves the column not composed.
  void composeColumn(int32_t width, uint8_t alignment);
  void displayColumn(int32_t x, int32_t y);

  // Each setter changes only the text appended afterwards.
  void SetFontName(std::string name);
  void SetSize(float points) { current.size = points; }
  void SetStyle(std::u16string_view styleWords);
  void SetColour(uint8_t red, uint8_t green, uint8_t blue) { current.colour = {red, green, blue}; }
  void SetLeading(double extra) { leading = extra; }
  void SetAngle(int32_t degrees) { angle = degrees; }

  int32_t ColumnHeight() const;
  int32_t LineCount() const;
  int32_t FirstLineAscent() const { return firstAscent; }

  // The layout, for those who place things beside the text.
  const TFontDetails& Current() const { return current; }
  const std::vector<TFontDetails>& Fonts() const { return fonts; }
  const std::vector<TComposedChar>& Chars() const { return chars; }
  const std::vector<TComposedWord>& Words() const { return words; }
  const std::vector<TComposedLine>& Lines() const { return lines; }
  const std::vector<int32_t>& Advances() const { return advances; }
  bool Composed() const { return columnWidth != 0; }

 protected:
  virtual void ReleaseFont() = 0;
  virtual void SelectFont(int32_t index) = 0;
  virtual void LoadFontMetrics(int32_t index) = 0;
  // Draws `count` units as TEXT draws a text: the host places, shapes and
  // orders the characters of the run itself.
  virtual void DrawRun(int32_t index, int32_t x, int32_t y, const char16_t* codes, int32_t count) = 0;
  // Width and height of one character (one or more units) in the selected font.
  virtual std::pair<int32_t, int32_t> MeasureChar(std::u16string_view character) = 0;

  std::vector<TFontDetails> fonts;
  TRichMetrics metrics;
  int32_t selected = -1;  // font-table index whose host font is held
  std::unique_ptr<TComposerHost> ownedHost;
  TComposerHost* host;
  TComposerFont hostFont = 0;

 private:
  int32_t FindOrAddFont();
  void Decompose();
  void SetHostRotation(int32_t degrees);
  void AppendChar(std::u16string_view character, uint8_t hardBreak);
  bool EndsInBlank() const;
  void BuildWords();
  void BuildLines();
  void PlaceLine(TComposedLine& line, uint8_t alignment, bool lastLine);
  void Justify(TComposedLine& line);
  void MeasureHeights();
  void DrawLine(int32_t k);
  // Characters first to end - 1 of a line, drawn as one, or a widened blank.
  struct TLineRun {
    int32_t first = 0, end = 0;
    int64_t width = 0;
    bool gap = false;
  };
  int RunDirection(const TLineRun& run) const;
  void CutRunsByDirection(const TComposedLine& line, std::vector<TLineRun>& runs) const;
  void OrderRuns(std::vector<TLineRun>& runs) const;

  std::vector<TComposedChar> chars;
  TFontDetails current;
  int32_t currentIndex = -1;
  int32_t originX = 0, originY = 0;
  int32_t firstAscent = 0;
  int32_t totalHeight = 0;
  int32_t columnWidth = 0;  // 0: not composed
  std::vector<int32_t> advances;
  std::u16string codes;
  std::vector<TComposedWord> words;
  std::vector<TComposedLine> lines;
  double leading = 0;
  int32_t angle = 0;
};

// The composer of the script engine: fonts, measuring and drawing through the host.
class TLMCompositor : public Tformat8r {
 public:
  using Tformat8r::Tformat8r;
  // Through the call table of the host that handed over `rec` (null: no host).
  explicit TLMCompositor(HostRecord* rec, std::unique_ptr<TLinePitchSource> pitchSource = nullptr);
  ~TLMCompositor() override;

 protected:
  void ReleaseFont() override;
  void SelectFont(int32_t index) override;
  void LoadFontMetrics(int32_t index) override;
  void DrawRun(int32_t index, int32_t x, int32_t y, const char16_t* codes, int32_t count) override;
  std::pair<int32_t, int32_t> MeasureChar(std::u16string_view character) override;
};

// The host's weight class for a composer weight: light -3, bold 3, black 7.
int32_t HostWeightClass(int32_t weight);
