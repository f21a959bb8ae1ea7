#include "common/composer/textcolumn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/numeric/rounding.h"
#include "common/text/lexical.h"
#include "platform/codepage.h"

namespace {

constexpr char16_t kBlank = u' ';
constexpr char16_t kNoBreakSpace = u'\u00A0';
constexpr char16_t kZeroWidthJoiner = u'\u200D';

// Sizes go to the host in 1/100 point.
constexpr double kCentiPointsPerPoint = 100.0;

struct TAlignmentLetter {
  char16_t letter;
  uint8_t code;
};
// Both cases of each letter; anything not listed is left alignment.
constexpr std::array<TAlignmentLetter, 8> kAlignmentLetters = {{
    {u'C', kAlignCentre},
    {u'c', kAlignCentre},
    {u'F', kAlignJustify},
    {u'f', kAlignJustify},
    {u'L', kAlignLeft},
    {u'l', kAlignLeft},
    {u'R', kAlignRight},
    {u'r', kAlignRight},
}};

struct TStyleWord {
  std::string_view word;  // between ";" as SetStyle delimits words
  int32_t weight;
};
// In order of precedence: the first weight word found wins.
constexpr std::array<TStyleWord, 5> kWeightWords = {{
    {";REGULAR;", kWeightRegular},
    {";NORMAL;", kWeightRegular},
    {";MEDIUM;", kWeightMedium},
    {";BOLD;", kWeightBold},
    {";LIGHT;", kWeightLight},
}};
constexpr std::string_view kItalicWord = ";ITALIC;";
constexpr std::string_view kUnderlineWord = ";UNDERLINE;";

bool SameFont(const TFontDetails& a, const TFontDetails& b) {
  return a.name == b.name && a.size == b.size && a.weight == b.weight && a.italic == b.italic &&
         a.underline == b.underline && a.style1 == b.style1 && a.colour == b.colour &&
         a.style2 == b.style2;
}

// Code points that belong to the character before them: combining marks of
// the scripts a page is written in, variation selectors, emoji modifiers and
// tags. ORDER: ascending, so that the search can stop early.
struct TCodeRange {
  char32_t first, last;
};
constexpr std::array<TCodeRange, 26> kJoiningRanges = {{
    {0x0300, 0x036F},    // combining diacritical marks
    {0x0483, 0x0489},    // Cyrillic
    {0x0591, 0x05BD},    // Hebrew points and accents
    {0x05BF, 0x05BF},   {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7},
    {0x0610, 0x061A},    // Arabic
    {0x064B, 0x065F},   {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},
    {0x0900, 0x0903},    // Devanagari signs
    {0x093A, 0x094F},   {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x1AB0, 0x1AFF},    // extended and supplementary diacritics
    {0x1DC0, 0x1DFF},   {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFE20, 0xFE2F},    // half marks
    {0x1F3FB, 0x1F3FF},  // emoji skin tones
    {0xE0020, 0xE007F},  // tags
    {0xE0100, 0xE01EF},  // variation selectors supplement
}};

bool JoinsPrevious(char32_t c) {
  for (const TCodeRange& r : kJoiningRanges) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// The code point at `at` and how many units it takes (an unpaired surrogate
// is one unit on its own).
std::pair<char32_t, size_t> CodePointAt(std::u16string_view text, size_t at) {
  const char16_t u = text[at];
  if (IsHighSurrogate(u) && at + 1 < text.size() && IsLowSurrogate(text[at + 1]))
    return {0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[at + 1]} - 0xDC00), 2};
  return {u, 1};
}

// The units of the character that starts at `at`: its code point, the marks
// and modifiers that follow it, and whatever a zero-width joiner joins to it.
size_t CharacterLength(std::u16string_view text, size_t at) {
  size_t end = at + CodePointAt(text, at).second;
  while (end < text.size()) {
    const auto [c, units] = CodePointAt(text, end);
    if (c == kZeroWidthJoiner) {
      end += units;
      if (end < text.size()) end += CodePointAt(text, end).second;
    } else if (JoinsPrevious(c)) {
      end += units;
    } else {
      break;
    }
  }
  return end - at;
}

}  // namespace

uint8_t AlignmentCode(std::u16string_view text) {
  const char16_t first = text.empty() ? kBlank : text.front();
  for (const auto& a : kAlignmentLetters)
    if (a.letter == first) return a.code;
  return kAlignLeft;
}

TPoint RotatePoint(TPoint point, TPoint centre, int32_t angle) {
  if (angle == 0) return point;
  int32_t a = angle % 360;
  if (a < 0) a += 360;
  // Single precision as the page's drawing has always turned, so that
  // outlines and text turned by the same angle stay together.
  const float t = static_cast<float>(-a * std::numbers::pi / 180.0);
  const float c = static_cast<float>(std::cos(static_cast<double>(t)));
  const float s = static_cast<float>(std::sin(static_cast<double>(t)));
  const double dx = static_cast<double>(point.x) - centre.x;
  const double dy = static_cast<double>(point.y) - centre.y;
  return {ClampInt32(int64_t{centre.x} + RoundEven(dx * c - dy * s)),
          ClampInt32(int64_t{centre.y} + RoundEven(dx * s + dy * c))};
}

void RotatePoints(std::span<TPoint> points, TPoint centre, int32_t angle) {
  for (TPoint& p : points) p = RotatePoint(p, centre, angle);
}

int32_t HostWeightClass(int32_t weight) {
  if (weight >= 100 && weight <= 300) return -3;
  if (weight >= 501 && weight <= 700) return 3;
  if (weight > 700) return 7;
  return 0;
}

// ---------------------------------------------------------------------------
// Appending text

Tformat8r::Tformat8r(TComposerHost* host_, std::unique_ptr<TLinePitchSource> pitchSource)
    : metrics(std::move(pitchSource)), host(host_) {}

Tformat8r::Tformat8r(std::unique_ptr<TComposerHost> host_,
                     std::unique_ptr<TLinePitchSource> pitchSource)
    : metrics(std::move(pitchSource)), ownedHost(std::move(host_)), host(ownedHost.get()) {}

void Tformat8r::SetFontName(std::string name) {
  current.name = std::move(name);
  current.weight = 0;
  current.italic = 0;
  current.underline = 0;
  current.style1 = 0;
}

void Tformat8r::SetStyle(std::u16string_view styleWords) {
  std::string text = ";";
  for (char16_t c : styleWords) {
    if (c == kBlank)
      text += ';';
    else if (c < 0x80)
      text += static_cast<char>(AsciiUpper(c));
    else
      text += '?';  // no style word has such a letter
  }
  text += ';';
  current.weight = 0;
  current.italic = 0;
  current.underline = 0;
  current.style1 = 0;
  for (const auto& w : kWeightWords) {
    if (text.find(w.word) != std::string::npos) {
      current.weight = w.weight;
      break;
    }
  }
  if (text.find(kItalicWord) != std::string::npos) current.italic = 1;
  if (text.find(kUnderlineWord) != std::string::npos) current.underline = 1;
}

void Tformat8r::SetHostRotation(int32_t degrees) {
  if (host) host->SetRotation(static_cast<float>(degrees));
}

void Tformat8r::Decompose() {
  columnWidth = 0;
  advances.clear();
  codes.clear();
  words.clear();
  lines.clear();
}

int32_t Tformat8r::FindOrAddFont() {
  for (size_t i = 0; i < fonts.size(); ++i) {
    if (SameFont(fonts[i], current)) {
      SelectFont(static_cast<int32_t>(i));
      return static_cast<int32_t>(i);
    }
  }
  TFontDetails entry = current;
  entry.ascent = entry.descent = entry.pitch = 0;
  fonts.push_back(std::move(entry));
  const auto index = static_cast<int32_t>(fonts.size() - 1);
  LoadFontMetrics(index);
  return index;
}

bool Tformat8r::EndsInBlank() const {
  return !chars.empty() && chars.back().code == kBlank;
}

void Tformat8r::AppendChar(std::u16string_view character, uint8_t hardBreak) {
  const auto [width, height] = MeasureChar(character);
  chars.push_back({width, height, currentIndex, character[0], hardBreak, 0});
  for (size_t i = 1; i < character.size(); ++i) chars.push_back({0, height, currentIndex, character[i], 0, 1});
}

void Tformat8r::AddText(std::u16string_view text) {
  SetHostRotation(0);  // measure unrotated
  Decompose();
  currentIndex = FindOrAddFont();
  // Drawn text: a stray byte of a file shows as its Windows-1252 character.
  const std::u16string shown = ShownText(text);
  for (size_t at = 0; at < shown.size();) {
    char16_t c = shown[at];
    if (c == u'\t' || c == u'\n' || c == u'\r' || c == kBlank) {
      ++at;
      if (!EndsInBlank()) AppendChar(std::u16string_view(&kBlank, 1), 0);
      continue;
    }
    const size_t units = CharacterLength(shown, at);
    AppendChar(std::u16string_view(shown).substr(at, units), 0);
    at += units;
  }
  SetHostRotation(angle);
}

void Tformat8r::LineBreak() {
  if (chars.empty()) return;  // a break at the start of a column is lost
  SetHostRotation(0);
  Decompose();
  currentIndex = FindOrAddFont();
  if (EndsInBlank())
    chars.back().hardBreak = 1;
  else
    AppendChar(std::u16string_view(&kBlank, 1), 1);
  SetHostRotation(angle);
}

void Tformat8r::Blank() {
  LineBreak();
  // The no-break space is not a blank, so the line keeps a character and
  // its height.
  AddText(std::u16string{kNoBreakSpace, kBlank});
  LineBreak();
}

// ---------------------------------------------------------------------------
// Composing

void Tformat8r::BuildWords() {
  const auto n = static_cast<int32_t>(chars.size());
  TComposedWord word;
  int64_t width = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TComposedChar& c = chars[i];
    ++word.count;
    width += c.width;
    const bool blank = c.code == kBlank;
    // A forced break waits for the last unit of a character.
    const bool whole = i + 1 == n || !chars[i + 1].joined;
    const bool forced = !blank && whole && width >= columnWidth;
    if (!blank && !forced) continue;
    word.width = ClampInt32(width);
    // The width of the whole character that ended the word.
    int32_t start = i;
    while (start > word.first && chars[start].joined) --start;
    word.trailing = chars[start].width;
    word.hardBreak = c.hardBreak;
    if (forced) ++word.count;  // lastChar takes the trailing character back
    words.push_back(word);
    word = TComposedWord{};
    word.first = i + 1;
    width = 0;
  }
  // The open word at the end of the list (after a forced break on the
  // last-but-one character, the last character alone); an empty list has
  // one empty word.
  if (word.count > 0 || words.empty()) {
    word.width = ClampInt32(width);
    words.push_back(word);
  }
}

void Tformat8r::BuildLines() {
  TComposedLine line;
  line.wordCount = 1;
  int64_t width = words[0].width;
  line.hardBreak = words[0].hardBreak;
  for (size_t w = 1; w < words.size(); ++w) {
    const TComposedWord& word = words[w];
    if (width + word.width - word.trailing > columnWidth || line.hardBreak) {
      line.width = ClampInt32(width);
      lines.push_back(line);
      line = TComposedLine{};
      line.firstWord = static_cast<int32_t>(w);
      line.wordCount = 1;
      width = word.width;
    } else {
      ++line.wordCount;
      width += word.width;
    }
    line.hardBreak = word.hardBreak;
  }
  line.width = ClampInt32(width);
  lines.push_back(line);
}

void Tformat8r::PlaceLine(TComposedLine& line, uint8_t alignment, bool lastLine) {
  const TComposedWord& last = words[line.firstWord + line.wordCount - 1];
  line.firstChar = words[line.firstWord].first;
  line.lastChar = last.first + last.count - 1 - (last.trailing != 0 ? 1 : 0);
  line.lastChar = std::min(line.lastChar, static_cast<int32_t>(chars.size()) - 1);
  const int64_t used = int64_t{line.width} - last.trailing;
  const int64_t room = int64_t{columnWidth} - used;
  switch (alignment) {
    case kAlignLeft:
      line.offset = 0;
      break;
    case kAlignCentre:
      line.offset = ClampInt32(room / 2);
      break;
    default:
      line.offset = ClampInt32(room);
      break;
  }
  if (alignment != kAlignJustify) return;
  if (lastLine || line.hardBreak)
    line.offset = 0;
  else if (line.wordCount > 1)
    Justify(line);
}

// Hands the line's offset out to the blanks between its words, one unit at a
// time in word order, round after round: each blank gets an equal share and
// the first ones one unit more, reached at once, so a wide column costs no
// more than a narrow one.
void Tformat8r::Justify(TComposedLine& line) {
  std::vector<int32_t> blanks;
  for (int32_t w = line.firstWord; w < line.firstWord + line.wordCount - 1; ++w) {
    const int32_t at = words[w].first + words[w].count - 1;
    if (at >= 0 && at < static_cast<int32_t>(advances.size())) blanks.push_back(at);
  }
  if (blanks.empty() || line.offset <= 0) return;
  const auto n = static_cast<int64_t>(blanks.size());
  const int64_t share = line.offset / n;
  const int64_t odd = line.offset % n;
  for (int64_t k = 0; k < n; ++k) {
    int32_t& a = advances[static_cast<size_t>(blanks[static_cast<size_t>(k)])];
    a = ClampInt32(int64_t{a} + share + (k < odd ? 1 : 0));
  }
  line.offset = 0;
}

void Tformat8r::MeasureHeights() {
  int32_t baseline = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    TComposedLine& line = lines[k];
    int32_t height = 0;
    for (int32_t i = line.firstChar; i <= line.lastChar; ++i)
      height = std::max(height, fonts[chars[i].font].pitch);
    line.height = height;
    if (k > 0) baseline = ClampInt32(int64_t{baseline} + height);
    line.baseline = baseline;
  }

  firstAscent = 0;
  if (!chars.empty()) {
    const TComposedLine& first = lines.front();
    int32_t best = 0;
    int32_t bestChar = first.firstChar;
    for (int32_t i = first.firstChar; i <= first.lastChar; ++i) {
      if (fonts[chars[i].font].ascent > best) {
        best = fonts[chars[i].font].ascent;
        bestChar = i;
      }
    }
    // The font's own gap above its ascent puts the first baseline where the
    // second line's pitch would.
    const TFontDetails& f = fonts[chars[bestChar].font];
    firstAscent = ClampInt32(int64_t{best} + f.pitch - f.ascent - f.descent);
  }

  const TComposedLine& last = lines.back();
  int32_t descent = 0;
  for (int32_t i = last.firstChar; i <= last.lastChar; ++i)
    descent = std::max(descent, fonts[chars[i].font].descent);
  totalHeight = ClampInt32(int64_t{descent} + last.baseline + firstAscent);
}

void Tformat8r::composeColumn(int32_t width, uint8_t alignment) {
  Decompose();
  // A column of no width (or less) is not composed: the forced breaks that
  // keep every word inside the column need a width to reach.
  if (width <= 0) return;
  columnWidth = width;
  codes.reserve(chars.size());
  advances.reserve(chars.size());
  for (const TComposedChar& c : chars) {
    codes.push_back(c.code);
    advances.push_back(c.width);
  }
  BuildWords();
  BuildLines();
  for (size_t k = 0; k < lines.size(); ++k) PlaceLine(lines[k], alignment, k + 1 == lines.size());
  MeasureHeights();
}

int32_t Tformat8r::LineCount() const {
  return Composed() ? static_cast<int32_t>(lines.size()) : 0;
}

int32_t Tformat8r::ColumnHeight() const {
  if (!Composed()) return 0;
  return ClampInt32(int64_t{RoundEven((LineCount() - 1) * leading)} + totalHeight);
}

// ---------------------------------------------------------------------------
// Drawing

void Tformat8r::displayColumn(int32_t x, int32_t y) {
  SetHostRotation(angle);
  originX = x;
  originY = y;
  ReleaseFont();  // the first run selects its font afresh
  selected = -1;
  if (!Composed()) return;
  for (size_t k = 0; k < lines.size(); ++k) DrawLine(static_cast<int32_t>(k));
}

// Cuts the line into runs of one font and draws each at its composed place.
// A blank that justification widened also ends a run (and is not drawn), so
// that the host, which spaces a run's characters itself, leaves its room.
// A line of several runs with right-to-left text has its runs put in the
// order the host would show them (OrderRuns); one run the host orders itself.
void Tformat8r::DrawLine(int32_t k) {
  const TComposedLine& line = lines[k];
  const int64_t left = int64_t{originX} + line.offset;
  const int32_t baseline =
      ClampInt32(int64_t{originY} + firstAscent + line.baseline + RoundEven(k * leading));
  auto widened = [this](int32_t i) { return chars[i].code == kBlank && advances[i] != chars[i].width; };
  std::vector<TLineRun> runs;
  for (int32_t i = line.firstChar; i <= line.lastChar;) {
    int32_t end = i + 1;
    if (!widened(i))
      while (end <= line.lastChar && chars[end].font == chars[i].font && !widened(end)) ++end;
    TLineRun run{i, end, 0, widened(i)};
    for (int32_t j = i; j < end; ++j) run.width += advances[j];
    runs.push_back(run);
    i = end;
  }
  if (runs.size() > 1) CutRunsByDirection(line, runs);
  OrderRuns(runs);
  int64_t before = 0;  // advances of the runs placed before this one
  for (const TLineRun& run : runs) {
    if (!run.gap) {
      const TPoint at = RotatePoint({ClampInt32(left + before), baseline}, {originX, originY}, angle);
      DrawRun(chars[run.first].font, at.x, at.y, codes.data() + run.first, run.end - run.first);
    }
    before += run.width;
  }
}

namespace {

// Strong directions of the scripts a page is written in; anything else
// (digits, punctuation, blanks, symbols) takes the direction around it.
// ORDER: ascending.
constexpr std::array<TCodeRange, 5> kRightToLeft = {{
    {0x0590, 0x08FF},    // Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic
    {0xFB1D, 0xFDFF},    // Hebrew and Arabic presentation forms
    {0xFE70, 0xFEFF},
    {0x10800, 0x10FFF},
    {0x1E800, 0x1EFFF},
}};

bool InRanges(std::span<const TCodeRange> ranges, char32_t c) {
  for (const TCodeRange& r : ranges) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

// 1 right to left, 0 left to right, -1 neither.
int StrongDirection(char32_t c) {
  if (InRanges(kRightToLeft, c)) return 1;
  const bool latin = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  const bool letter = c >= 0x00C0 && c != 0x00D7 && c != 0x00F7 && c < 0x2000;
  const bool ideograph = c >= 0x3040 && c < 0xD800;
  return latin || letter || ideograph ? 0 : -1;
}

}  // namespace

int Tformat8r::RunDirection(const TLineRun& run) const {
  const std::u16string_view units(codes.data() + run.first, static_cast<size_t>(run.end - run.first));
  for (size_t at = 0; at < units.size();) {
    const auto [c, n] = CodePointAt(units, at);
    const int d = StrongDirection(c);
    if (d >= 0) return d;
    at += n;
  }
  return -1;
}

// The host orders a run by its first strong character, so a line that is
// drawn in several runs has each run hold one direction: each character takes
// its strong direction, those without one the direction of the characters
// about them when both agree, else the line's (that of its first strong
// character); the runs are cut where it changes, never inside a character.
void Tformat8r::CutRunsByDirection(const TComposedLine& line, std::vector<TLineRun>& runs) const {
  const int32_t first = line.firstChar, count = line.lastChar - line.firstChar + 1;
  std::vector<int> direction(static_cast<size_t>(count), -1);
  int base = -1;
  bool anyRightToLeft = false;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = first + k;
    if (k > 0 && chars[i].joined) {
      direction[k] = direction[k - 1];
      continue;
    }
    const std::u16string_view units(codes.data() + i, static_cast<size_t>(count - k));
    direction[k] = StrongDirection(CodePointAt(units, 0).first);
    if (base < 0) base = direction[k];
    anyRightToLeft |= direction[k] == 1;
  }
  if (!anyRightToLeft) return;
  for (int32_t k = 0; k < count;) {
    if (direction[k] >= 0) {
      ++k;
      continue;
    }
    int32_t end = k;
    while (end < count && direction[end] < 0) ++end;
    const int before = k > 0 ? direction[k - 1] : base, after = end < count ? direction[end] : base;
    std::fill(direction.begin() + k, direction.begin() + end, before == after ? before : base);
    k = end;
  }
  std::vector<TLineRun> cut;
  for (const TLineRun& run : runs) {
    if (run.gap) {
      cut.push_back(run);
      continue;
    }
    for (int32_t i = run.first; i < run.end;) {
      int32_t end = i + 1;
      while (end < run.end && direction[end - first] == direction[i - first]) ++end;
      TLineRun piece{i, end, 0, false};
      for (int32_t j = i; j < end; ++j) piece.width += advances[j];
      cut.push_back(piece);
      i = end;
    }
  }
  runs.swap(cut);
}

// The runs from logical to visual order, word by word as the bidirectional
// algorithm reorders levels: the line's direction is that of its first strong
// character; runs of the other direction are embedded one level up, runs
// without a strong character take the level of the runs about them.
void Tformat8r::OrderRuns(std::vector<TLineRun>& runs) const {
  if (runs.size() < 2) return;
  std::vector<int> direction(runs.size());
  int base = -1;
  for (size_t r = 0; r < runs.size(); ++r) {
    direction[r] = runs[r].gap ? -1 : RunDirection(runs[r]);
    if (base < 0) base = direction[r];
  }
  if (base < 0) base = 0;
  bool anyRightToLeft = false;
  for (int d : direction) anyRightToLeft |= d == 1;
  if (!anyRightToLeft) return;
  auto levelOf = [base](int d) { return base == 1 ? (d == 0 ? 2 : 1) : (d == 1 ? 1 : 0); };
  std::vector<int> level(runs.size(), -1);
  for (size_t r = 0; r < runs.size(); ++r)
    if (direction[r] >= 0) level[r] = levelOf(direction[r]);
  // A neutral run between two of one level takes it, else the line's level.
  for (size_t r = 0; r < runs.size(); ++r) {
    if (level[r] >= 0) continue;
    size_t next = r;
    while (next < runs.size() && level[next] < 0) ++next;
    const int before = r > 0 ? level[r - 1] : -1;
    const int after = next < runs.size() ? level[next] : -1;
    const int fill = before >= 0 && before == after ? before : levelOf(base);
    for (size_t j = r; j < next; ++j) level[j] = fill;
  }
  const int highest = *std::max_element(level.begin(), level.end());
  for (int from = highest; from >= 1; --from) {
    for (size_t r = 0; r < runs.size();) {
      if (level[r] < from) {
        ++r;
        continue;
      }
      size_t end = r;
      while (end < runs.size() && level[end] >= from) ++end;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(r), runs.begin() + static_cast<std::ptrdiff_t>(end));
      std::reverse(level.begin() + static_cast<std::ptrdiff_t>(r), level.begin() + static_cast<std::ptrdiff_t>(end));
      r = end;
    }
  }
}

// ---------------------------------------------------------------------------
// TLMCompositor

TLMCompositor::~TLMCompositor() {
  ReleaseFont();
}

void TLMCompositor::ReleaseFont() {
  if (selected != -1 && host) host->ReleaseFont(hostFont);
  hostFont = 0;
  selected = -1;
}

void TLMCompositor::SelectFont(int32_t index) {
  if (index == selected) return;
  if (selected != -1) ReleaseFont();
  const TFontDetails& f = fonts[index];
  // Underline and the two style integers are the composer's own; the host
  // font knows only weight and slant.
  if (host) {
    host->SetColour(f.colour.red, f.colour.green, f.colour.blue);
    hostFont = host->CreateFont(f.name, RoundEven(f.size * kCentiPointsPerPoint),
                                HostWeightClass(f.weight), f.italic == 1 ? 1 : 0);
  }
  selected = index;
}

void TLMCompositor::LoadFontMetrics(int32_t index) {
  SelectFont(index);
  TFontDetails& f = fonts[index];
  f.ascent = host ? host->GetFontMetric(hostFont, TFontMetric::Ascent) : 0;
  f.descent = host ? host->GetFontMetric(hostFont, TFontMetric::Descent) : 0;
  metrics.SetFontName(f.name);
  metrics.SetSize(f.size);
  metrics.SetStyle(0);
  f.pitch = metrics.MeasureLinePitch();
  if (f.pitch == 0) f.pitch = ClampInt32(int64_t{f.ascent} + f.descent);
}

void TLMCompositor::DrawRun(int32_t index, int32_t x, int32_t y, const char16_t* runCodes,
                            int32_t count) {
  SelectFont(index);
  if (ColumnHeight() < 1 || !host) return;
  host->DrawText(runCodes, count, hostFont, x, y, nullptr);
}

std::pair<int32_t, int32_t> TLMCompositor::MeasureChar(std::u16string_view character) {
  if (!host) return {0, 0};
  const TComposerBox box =
      host->MeasureText(character.data(), static_cast<int32_t>(character.size()), hostFont);
  return {box.right, ClampInt32(int64_t{box.bottom} - box.top)};
}
