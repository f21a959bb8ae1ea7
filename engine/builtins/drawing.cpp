// Drawing primitives, colours and fonts: the script's drawing state lives in
// the block's drawState; the host keeps its own colour, pen, line attributes
// and text rotation, which these built-ins set and leave set. Outlines of
// boxes, frames and buttons are turned here; text is turned by the host.
// The host is called only in run mode and only when the block has one.
#include "engine/builtins/drawing.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/composer/textcolumn.h"
#include "common/fonts/fontnameclass.h"
#include "common/host/hostcallbacks.h"
#include "common/numeric/rounding.h"
#include "common/text/lexical.h"
#include "engine/builtins/builtinstate.h"
#include "engine/builtins/support.h"
#include "engine/builtins/tables.h"

namespace {

// The host's constant arguments, as every caller passes them.
constexpr char kFontCharset[] = "19U";
constexpr int32_t kCreateFontLast = 0;
constexpr int32_t kLineCap = 4, kLineJoin = 4;
constexpr int32_t kEndFillMode = 1;
constexpr int32_t kMeasureMode = 2;
constexpr int32_t kLinePitchMetric = 8;

// The Bézier circle constant: a quarter circle as one cubic segment.
constexpr double kCircle = 0.5522847498;

constexpr int32_t kFullTurn = 360;


// A position or size on the page: beyond the page's 32-bit units it is held
// at the nearest end, never wrapped round to the other side.
int32_t Round(double v) { return RoundEven(v); }
int32_t ArgPosition(const TWorkState& w, int i) { return Round(ArgNumber(w, i)); }
// Only the low byte of the rounded value is kept: 256 gives 0, 300 gives 44 and -1 gives 255.
uint8_t Component(double v) { return static_cast<uint8_t>(RoundToInt32(v) & 0xff); }
// Arguments 1, 2 and 3 are read as red, green and blue, as COLOUR and BRUSH take them.
TRGB ArgColour(const TWorkState& w) { return {Component(ArgNumber(w, 1)), Component(ArgNumber(w, 2)), Component(ArgNumber(w, 3))}; }

// The host keeps this colour for whatever it draws next, so callers that fill set the pen colour
// back afterwards.
void SetHostColour(HostRecord* h, TRGB c) { Table(h).HostSetColour(h, c.r, c.g, c.b); }

HostHandle CurrentFont(TWorkState& w, HostRecord* h) { return DrawingFont(w.cb, h); }

void DrawTextAt(HostRecord* h, HostHandle font, std::u16string_view text, int32_t x, int32_t y) {
  const std::u16string shown = ShownText(text);
  Table(h).HostDrawText(h, shown.data(), static_cast<int32_t>(shown.size()), font, x, y, nullptr);
}

// Drops the held font. Without a host the handle is only forgotten. Either way, the next
// DrawingFont creates a fresh one from drawState.
void ReleaseCurrentFont(TCB& block) {
  t_state& s = block.drawState;
  if (s.fontHandle == 0) return;
  if (block.host) {
    HostHandle font = static_cast<HostHandle>(s.fontHandle);
    Table(block.host).HostReleaseFont(block.host, &font);
  }
  s.fontHandle = 0;
}

std::vector<HostPoint> ToHost(std::span<const TPoint> points) {
  std::vector<HostPoint> out;
  out.reserve(points.size());
  for (const TPoint& p : points) out.push_back(HostPoint{p.x, p.y});
  return out;
}

// ---- colour names --------------------------------------------------------------------

struct TColourName {
  std::string_view name;  // as the class library names it, "cl" first
  uint32_t value;         // red in the lowest byte, then green, then blue
};

// Packs red into the low byte: Bgr(128, 0, 0) is 0x000080 and Bgr(0, 0, 128) is 0x800000.
constexpr uint32_t Bgr(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// The class library's colour table: the named colours, "none" (white), and
// the system colours, whose value is their index.
constexpr std::array<TColourName, 52> kColourNames = {{
    {"clBlack", Bgr(0, 0, 0)},
    {"clMaroon", Bgr(128, 0, 0)},
    {"clGreen", Bgr(0, 128, 0)},
    {"clOlive", Bgr(128, 128, 0)},
    {"clNavy", Bgr(0, 0, 128)},
    {"clPurple", Bgr(128, 0, 128)},
    {"clTeal", Bgr(0, 128, 128)},
    {"clGray", Bgr(128, 128, 128)},
    {"clSilver", Bgr(192, 192, 192)},
    {"clRed", Bgr(255, 0, 0)},
    {"clLime", Bgr(0, 255, 0)},
    {"clYellow", Bgr(255, 255, 0)},
    {"clBlue", Bgr(0, 0, 255)},
    {"clFuchsia", Bgr(255, 0, 255)},
    {"clAqua", Bgr(0, 255, 255)},
    {"clWhite", Bgr(255, 255, 255)},
    {"clMoneyGreen", Bgr(192, 220, 192)},
    {"clSkyBlue", Bgr(166, 202, 240)},
    {"clCream", Bgr(255, 251, 240)},
    {"clMedGray", Bgr(160, 160, 164)},
    {"clNone", Bgr(255, 255, 255)},
    {"clDefault", Bgr(0, 0, 0)},
    {"clScrollBar", 0},
    {"clBackground", 1},
    {"clActiveCaption", 2},
    {"clInactiveCaption", 3},
    {"clMenu", 4},
    {"clWindow", 5},
    {"clWindowFrame", 6},
    {"clMenuText", 7},
    {"clWindowText", 8},
    {"clCaptionText", 9},
    {"clActiveBorder", 10},
    {"clInactiveBorder", 11},
    {"clAppWorkSpace", 12},
    {"clHighlight", 13},
    {"clHighlightText", 14},
    {"clBtnFace", 15},
    {"clBtnShadow", 16},
    {"clGrayText", 17},
    {"clBtnText", 18},
    {"clInactiveCaptionText", 19},
    {"clBtnHighlight", 20},
    {"cl3DDkShadow", 21},
    {"cl3DLight", 22},
    {"clInfoText", 23},
    {"clInfoBk", 24},
    {"clHotLight", 26},
    {"clGradientActiveCaption", 27},
    {"clGradientInactiveCaption", 28},
    {"clMenuHighlight", 29},
    {"clMenuBar", 30},
}};

const TColourName* FindColourName(std::string_view name) {
  for (const TColourName& c : kColourNames)
    if (EqualsNoCase(c.name, name)) return &c;
  return nullptr;
}

// Unpacks Bgr's order. A system colour's index lands in red alone, so clBtnFace gives (15, 0, 0).
TRGB FromBgr(uint32_t v) {
  return {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>((v >> 8) & 0xff), static_cast<uint8_t>((v >> 16) & 0xff)};
}

// A decimal field ("12", " -3 "); 0 when it is not a number.
int64_t DecimalField(std::string_view field) {
  field = TrimBlanks(field);
  const bool hasSign = !field.empty() && (field.front() == '-' || field.front() == '+');
  constexpr size_t kMaxDigits = 10;
  // More than ten digits, the sign not counted, gives 0 without parsing: "12345678901" is 0.
  if (field.size() - (hasSign ? 1 : 0) > kMaxDigits) return 0;
  // The range is all of int64, so no field of ten digits or fewer exceeds it. Text that does not
  // parse gives 0.
  return ParseInteger(field, TSigns::kPlusOrMinus, INT64_MIN, INT64_MAX).value_or(0);
}

// A hexadecimal number of at most 32 bits; 0 when invalid.
uint32_t HexValue(std::string_view text) {
  constexpr size_t kMaxHexDigits = 8;
  // Eight hex digits fill 32 bits; a longer text gives 0 rather than a value cut short.
  if (text.size() > kMaxHexDigits) return 0;
  return static_cast<uint32_t>(ParseDigits(text, 16).value_or(0));
}

}  // namespace

// ---- colour texts and dash words ------------------------------------------------

TRGB ParseColour(std::u16string_view text) {
  std::string t = WideToAnsi(TrimControls(text));
  // Empty text becomes "none", which the name lookup turns into clNone, white.
  if (t.empty()) t = "none";
  if (t[0] >= '0' && t[0] <= '9') {
    std::array<uint8_t, 3> c{};
    size_t start = 0;
    // Reads up to three comma-separated fields; missing ones stay 0 and any beyond the third are
    // ignored. "255,128" gives (255, 128, 0), "0,-1,0" gives (0, 255, 0) through the low-byte
    // mask, and "1,2,3,4" gives (1, 2, 3).
    for (size_t i = 0; i < c.size() && start <= t.size(); ++i) {
      const size_t comma = std::min(t.find(',', start), t.size());
      c[i] = static_cast<uint8_t>(DecimalField(std::string_view(t).substr(start, comma - start)) & 0xff);
      start = comma + 1;
    }
    return {c[0], c[1], c[2]};
  }
  // The hex value is read in Bgr's order, so "#0000FF" is red and "#FF0000" is blue.
  if (t[0] == '#') return FromBgr(HexValue(std::string_view(t).substr(1)));
  // "Red" is found as clRed, and the second lookup lets "clRed" itself match. Anything else, a
  // leading minus sign included, ends as black.
  const TColourName* c = FindColourName("cl" + t);
  if (!c) c = FindColourName(t);
  return c ? FromBgr(c->value) : TRGB{};
}

// A case-insensitive substring test with DASH checked first, so "DashDot" is dashed (3) and
// "dotted" is dotted (2).
int32_t PenStyleOf(std::u16string_view text) {
  const std::string upper = AsciiUpperCase(WideToAnsi(text));
  constexpr int32_t kDashed = 3, kDotted = 2, kSolid = 0;
  if (upper.find("DASH") != std::string::npos) return kDashed;
  if (upper.find("DOT") != std::string::npos) return kDotted;
  return kSolid;
}

// ---- what a script holds in the host -----------------------------------------------

HostHandle DrawingFont(TCB& block, HostRecord* h) {
  t_state& s = block.drawState;
  if (s.fontHandle == 0) {
    DrawingObjects(block);  // so that the block's end releases it
    const ShortString face = MakeShort(CutShort(s.fontFace));
    // The size goes to the host in hundredths of a point, 12.5 pt as 1250. FONT checks with
    // FontSizeFits that this fits 32 bits before it stores a size.
    s.fontHandle = Table(h).HostCreateFont(h, &face, Round(static_cast<double>(s.fontSize) * 100), kFontCharset,
                                           s.fontWeight, s.fontStyle, kCreateFontLast);
  }
  return static_cast<HostHandle>(s.fontHandle);
}

TDrawingObjects& DrawingObjects(TCB& block) {
  TBuiltinState& state = BuiltinState(block);
  // Held through the block's builtin state, so the objects, and their destructor's release of the
  // host font, go with that state.
  if (!state.drawing) state.drawing = std::make_shared<TDrawingObjects>(block);
  return *state.drawing;
}

TDrawingObjects::~TDrawingObjects() {
  // The block's end: its drawState and host are members declared before the
  // built-ins' state, so they are still there.
  composers.clear();
  ReleaseCurrentFont(block);
}

// Works whether or not the drawing objects were ever made. It keeps the objects themselves and
// lastHandle, so freed composer handles are still never reused.
void FreeDrawing(TCB& block) {
  if (auto* state = static_cast<TBuiltinState*>(block.builtinState.get()); state && state->drawing)
    state->drawing->composers.clear();
  ReleaseCurrentFont(block);
}

bool FontSizeFits(TCB& block, std::string_view builtin, double points) {
  // 2147483647 / 100 is 21474836.47, so 21474836 points fits and 21474837 does not, the same for
  // negative sizes. NaN fails the comparison and so raises the error too.
  constexpr double kMaxPoints = std::numeric_limits<int32_t>::max() / 100.0;
  if (std::fabs(points) <= kMaxPoints) return true;
  RaiseError(block, std::string(builtin) + " size must be between -21474836 and 21474836 points");
  return false;
}

// ---- built-ins ----------------------------------------------------------------------

void BuiltinFont(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = RunningHost(w);
  // When RunningHost gives no host, nothing is stored, not even the size.
  if (!h || !FontSizeFits(w.cb, "FONT", ArgNumber(w, 1))) return;
  t_state& s = w.cb.drawState;
  s.fontSize = static_cast<float>(ArgNumber(w, 1));
  s.fontFace = CutShort(ArgAnsi(w, 2));
  s.fontStyleText = CutShort(ArgAnsi(w, 3));
  TFontClass style;
  ClassifyFontName(style, s.fontStyleText);
  s.fontWeight = style.weight;
  s.fontStyle = style.style;
  // Releasing here makes the next drawing create the font from the new face, size and style.
  ReleaseCurrentFont(w.cb);
  // A face ending in .TTF is a font file. It is loaded now instead of created on first use, and
  // its size is set directly in hundredths of a point.
  if (EndsWithNoCase(s.fontFace, ".TTF")) {
    DrawingObjects(w.cb);
    const ShortString file = MakeShort(s.fontFace);
    s.fontHandle = Table(h).HostLoadFontFile(h, &file);
    Table(h).HostSetFontSize(static_cast<HostHandle>(s.fontHandle), Round(static_cast<double>(s.fontSize) * 100));
  }
}

void BuiltinText(TWorkState& w) {
  // TEXT(x, y, string) draws one line; TEXT(x, y, list) draws each element on its own line.
  if (CheckArguments(w, "IIS")) {
    if (HostRecord* h = RunningHost(w)) DrawTextAt(h, CurrentFont(w, h), ArgText(w, 3), ArgPosition(w, 1), ArgPosition(w, 2));
    return;
  }
  // The list form is tried only when CheckerFailed reports the string check as failed. That error
  // is cleared so it does not stand against the second check.
  if (!CheckerFailed(w)) return;
  ClearError(w);
  if (!CheckArguments(w, "IIL")) return;
  if (!RequireLoneVariable(w, 3, "TEXT parameter 3 must be a LIST identifier")) return;
  HostRecord* h = RunningHost(w);
  if (!h) return;
  const HostHandle font = CurrentFont(w, h);
  // Lines are spaced by the host's line-pitch metric of the current font.
  const int32_t step = Table(h).HostGetFontMetric(font, kLinePitchMetric);
  const TValueArray* list = ListForReading(w.cb, Arg(w, 3));
  if (!list) return;
  const int32_t x = ArgPosition(w, 1), y = ArgPosition(w, 2);
  std::u16string scratch;
  for (size_t i = 0; i < list->size(); ++i) {
    // Lines beyond the page's units lie on no page: they end the list.
    const int64_t at = int64_t{y} + static_cast<int64_t>(i) * step;
    // Computed in 64 bits: with y 2147483000 and a step of 1000, the second line would be at
    // 2147484000, so only the first is drawn.
    if (at != ClampInt32(at)) break;
    DrawTextAt(h, font, ElementText((*list)[i], scratch), x, static_cast<int32_t>(at));
  }
}

void BuiltinLine(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (HostRecord* h = RunningHost(w)) Table(h).HostDrawLine(h, ArgPosition(w, 1), ArgPosition(w, 2), ArgPosition(w, 3), ArgPosition(w, 4));
}

void BuiltinRotate(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = RunningHost(w);
  if (!h) return;
  const int32_t d = ArgInt(w, 1);
  // The host gets the angle as given, for its text; the outlines get -90 as 270.
  Table(h).HostSetRotation(h, static_cast<float>(d));
  // Only one turn is added: -400 stays -40, as the outlines have always turned.
  w.cb.drawState.rotation = ArgNumber(w, 1) < 0 ? d + kFullTurn : d;
}

void BuiltinColour(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = RunningHost(w);
  if (!h) return;
  // The pen colour is kept in drawState so that BOX and BUTTON can set it back after filling.
  w.cb.drawState.penColour = ArgColour(w);
  SetHostColour(h, w.cb.drawState.penColour);
}

void BuiltinPen(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = RunningHost(w);
  if (!h) return;
  w.cb.drawState.penWidth = ArgPosition(w, 1);
  Table(h).HostSetPenWidth(h, w.cb.drawState.penWidth);
}

void BuiltinBrush(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // Only stored: the host sees the brush colour when BOX or BUTTON fills with it.
  if (RunningHost(w)) w.cb.drawState.brushColour = ArgColour(w);
}

void BuiltinBoxFrame(TWorkState& w) {
  // Shared by FRAME and BOX: four numbers, or a table handle whose cell rectangle is used.
  const bool numbers = CheckArguments(w, "IIII");
  if (!numbers) {
    // Kind failures of both forms end in one message that names both; any other failure returns
    // with its own error.
    if (!CheckerFailed(w)) return;
    ClearError(w);
    if (!CheckArguments(w, "T")) {
      if (!CheckerFailed(w)) return;
      ClearError(w);
      RaiseError(w.cb, "FRAME parameters are (x,y,dx,dy:Number) or (th:Thandle)");
      return;
    }
  }
  HostRecord* h = RunningHost(w);
  if (!h) return;
  TPoint p0, p1, p2, p3;
  if (numbers) {
    const int32_t x = ArgPosition(w, 1), y = ArgPosition(w, 2);
    // The far edges are x + dx and y + dy, summed in 64 bits and clamped, so a box running past
    // the page's range is cut off, not wrapped.
    const int32_t right = ClampInt32(int64_t{x} + ArgPosition(w, 3));
    const int32_t bottom = ClampInt32(int64_t{y} + ArgPosition(w, 4));
    p0 = {x, y};
    p1 = {right, y};
    p2 = {right, bottom};
    p3 = {x, bottom};
  } else {
    const TCellRect r = CellRect(w.cb, TableOf(Arg(w, 1)));
    p0 = {r.left, r.top};
    p1 = {r.right, r.top};
    p2 = {r.right, r.bottom};
    p3 = {r.left, r.bottom};
  }
  const int32_t angle = w.cb.drawState.rotation;
  // The corners turn about the bottom-left corner p3, which stays where it is.
  p0 = RotatePoint(p0, p3, angle);
  p1 = RotatePoint(p1, p3, angle);
  p2 = RotatePoint(p2, p3, angle);
  const bool box = w.builtinIndex == biBox;
  Table(h).HostSetLineAttributes(h, kLineCap, kLineJoin);
  // For BOX the outline is drawn between HostBeginFill and HostEndFill in the brush colour, and
  // then the pen colour goes back to the host.
  if (box) {
    SetHostColour(h, w.cb.drawState.brushColour);
    Table(h).HostBeginFill(h);
  }
  const std::array<HostPoint, 4> outline = {{{p1.x, p1.y}, {p2.x, p2.y}, {p3.x, p3.y}, {p0.x, p0.y}}};
  Table(h).HostDrawPolyline(h, p0.x, p0.y, static_cast<int32_t>(outline.size()), outline.data());
  if (box) {
    Table(h).HostEndFill(h, kEndFillMode);
    SetHostColour(h, w.cb.drawState.penColour);
  }
}

void BuiltinCurve(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = RunningHost(w);
  if (!h) return;
  const TValueArray* list = ListForReading(w.cb, Arg(w, 1));
  if (!list) return;
  const size_t n = list->size();
  constexpr size_t kFewest = 4;
  // Needs at least two x, y pairs and an even count; any other list draws nothing.
  if (n < kFewest || n % 2 != 0) return;
  std::vector<HostPoint> points;
  points.reserve(n / 2 - 1);
  // The first pair is the start and the rest are the points: 0,0,10,10,20,0 starts at (0, 0) and
  // passes (10, 10) and (20, 0). Elements are read as numbers whatever their kind.
  for (size_t i = 2; i < n; i += 2) points.push_back({Round((*list)[i].number), Round((*list)[i + 1].number)});
  const int32_t x = Round((*list)[0].number), y = Round((*list)[1].number);
  const auto count = static_cast<int32_t>(points.size());
  // CURVE hands the points to the host as Bézier points; the other built-in sharing this function
  // draws them as a polyline.
  if (w.builtinIndex == biCurve)
    Table(h).HostDrawBezier(h, x, y, count, points.data());
  else
    Table(h).HostDrawPolyline(h, x, y, count, points.data());
}

void BuiltinCircle(TWorkState& w) {
  const int n = ArgumentCount(w);
  if (n != 3 && n != 4) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " requires between 1 and 6 parameters");
    return;
  }
  for (int i = 1; i <= n; ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (!v) return;
    if (v->kind != vkNumber) {
      RaiseError(w.cb, std::string(BuiltinName(w)) + " Parameter error");
      return;
    }
  }
  HostRecord* h = RunningHost(w);
  if (!h) return;
  // k is how far each control point lies along the tangent: for r = 100 it is about 55.23, drawn
  // as 55.
  const double x = ArgNumber(w, 1), y = ArgNumber(w, 2), r = ArgNumber(w, 3), k = kCircle * r;
  // 0 draws all four quarters, 1 to 4 draws one of them, and any other value draws none. ROTATE's
  // angle is not applied here.
  const int32_t part = n == 4 ? ArgInt(w, 4) : 0;
  // ORDER: quarters 1 to 4; each a start point and three points.
  const std::array<std::array<double, 8>, 4> quarters = {{
      {x + r, y, x + r, y - k, x + k, y - r, x, y - r},
      {x, y + r, x + k, y + r, x + r, y + k, x + r, y},
      {x - r, y, x - r, y + k, x - k, y + r, x, y + r},
      {x, y - r, x - k, y - r, x - r, y - k, x - r, y},
  }};
  for (int32_t q = 1; q <= 4; ++q) {
    if (part != 0 && part != q) continue;
    const auto& c = quarters[static_cast<size_t>(q - 1)];
    const std::array<HostPoint, 3> points = {{{Round(c[2]), Round(c[3])}, {Round(c[4]), Round(c[5])}, {Round(c[6]), Round(c[7])}}};
    Table(h).HostDrawBezier(h, Round(c[0]), Round(c[1]), static_cast<int32_t>(points.size()), points.data());
  }
}

void BuiltinExtent(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // Parameters 2, 3 and 4 must be plain variables, as the measures are written straight into them.
  for (int i = 2; i <= 4; ++i)
    if (!RequireLoneVariable(w, i, "EXTENT parameter " + std::to_string(i) + " must be a NUMBER identifier")) return;
  SetKind(w, vkNone);
  HostRecord* h = RunningHost(w);
  if (!h) return;
  const HostHandle font = CurrentFont(w, h);
  const std::u16string text = ShownText(ArgText(w, 1));
  HostRect box{};
  // The text is measured unrotated. Afterwards the host gets drawState's turned angle, so after
  // ROTATE(-90) it holds 270 rather than -90.
  Table(h).HostSetRotation(h, 0);
  Table(h).HostMeasureText(h, text.data(), static_cast<int32_t>(text.size()), font, kMeasureMode, &box);
  Table(h).HostSetRotation(h, static_cast<float>(w.cb.drawState.rotation));
  // The host holds a measure at the end of its 32-bit range when the text
  // reaches beyond it: that is no measure.
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max(), kLeast = std::numeric_limits<int32_t>::min();
  if (box.right == kMost || box.bottom == kMost || box.top == kLeast) {
    RaiseError(w.cb, "EXTENT of a text beyond 2147483647 units");
    return;
  }
  // The top is negated: a box with top -12, bottom 4 and right 50 stores 12, 4 and 50 in
  // parameters 2, 3 and 4.
  const std::array<double, 3> measures = {-static_cast<double>(box.top), static_cast<double>(box.bottom),
                                          static_cast<double>(box.right)};
  for (int i = 2; i <= 4; ++i) w.cb.values[static_cast<size_t>(ArgumentVariable(w, i))].number = measures[static_cast<size_t>(i - 2)];
}

void BuiltinButton(TWorkState& w) {
  // BUTTON(x, y, width, height) or BUTTON(table handle) draws an outline of two half-circle ends
  // joined by straight edges.
  if (!CheckEither(w, "IIII", "T")) return;
  SetKind(w, vkNone);
  HostRecord* h = RunningHost(w);
  if (!h) return;
  double r = 0, cx = 0, cy = 0, L = 0;
  const bool cell = ArgumentCount(w) != 4;
  // For 0, 0, 100, 20, r is 10, the left end's centre is (10, 10) and the straight part L is 80,
  // so the outline spans x from 0 to 100.
  if (!cell) {
    r = ArgNumber(w, 4) / 2;
    cx = ArgNumber(w, 1) + r;
    cy = ArgNumber(w, 2) + r;
    L = ArgNumber(w, 3) - 2 * r;
  } else {
    // The rounded ends stand out beyond the cell by half its height.
    const TCellRect rect = CellRect(w.cb, TableOf(Arg(w, 1)));
    r = (static_cast<double>(rect.bottom) - rect.top) / 2;
    cx = rect.left;
    cy = rect.top + r;
    L = static_cast<double>(rect.right) - rect.left;
  }
  // A button narrower than its height has a negative L, which is made 0, so it is drawn as a
  // circle of that height.
  L = std::max(0.0, L);
  const double k = kCircle * r;
  // Six cubic segments of three points each. They start at the top of the left end and go down its
  // left side, along the bottom, up the right end and back along the top.
  const std::array<double, 36> c = {
      cx - k, cy - r, cx - r, cy - k, cx - r, cy,                       // left end, upper half
      cx - r, cy + k, cx - k, cy + r, cx, cy + r,                       // left end, lower half
      cx + L / 3, cy + r, cx + 2 * L / 3, cy + r, cx + L, cy + r,       // bottom edge
      cx + L + k, cy + r, cx + L + r, cy + k, cx + L + r, cy,           // right end, lower half
      cx + L + r, cy - k, cx + L + k, cy - r, cx + L, cy - r,           // right end, upper half
      cx + 2 * L / 3, cy - r, cx + L / 3, cy - r, cx, cy - r,           // top edge
  };
  std::array<TPoint, 18> points;
  for (size_t i = 0; i < points.size(); ++i) points[i] = {Round(c[2 * i]), Round(c[2 * i + 1])};
  // For a cell, cy + r is the cell's bottom, so a cell button turns about the cell's bottom-left
  // corner as FRAME does. The numbers form turns about its left end's centre.
  const TPoint centre{Round(cx), Round(cell ? cy + r : cy)};
  const int32_t angle = w.cb.drawState.rotation;
  RotatePoints(points, centre, angle);
  const TPoint start = RotatePoint({Round(cx), Round(cy - r)}, centre, angle);
  const std::vector<HostPoint> outline = ToHost(points);
  const auto count = static_cast<int32_t>(outline.size());
  // The shape is filled with the brush colour, then drawn again in the pen colour as its outline.
  SetHostColour(h, w.cb.drawState.brushColour);
  Table(h).HostBeginFill(h);
  Table(h).HostDrawBezier(h, start.x, start.y, count, outline.data());
  Table(h).HostEndFill(h, kEndFillMode);
  SetHostColour(h, w.cb.drawState.penColour);
  Table(h).HostDrawBezier(h, start.x, start.y, count, outline.data());
}

void BuiltinBackground(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = RunningHost(w);
  // Only hosts with overlays draw BACKGROUND; the text goes into a new overlay that is drawn at
  // the page origin.
  if (!h || !HostHasOverlays(h)) return;
  HostHandle overlay = Table(h).HostBeginOverlay(h);
  DrawTextAt(h, CurrentFont(w, h), ArgText(w, 3), ArgPosition(w, 1), ArgPosition(w, 2));
  Table(h).HostEndOverlay(h);
  Table(h).HostDrawOverlayAlt(h, 0, 0, overlay);
  // Placed is drawn: the overlay is not needed again, and a script that calls
  // this in a loop would otherwise leave one host overlay per call.
  if (overlay) Table(h).HostFreeOverlay(h, &overlay);
}
