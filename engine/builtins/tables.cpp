// Tables and mark-up formatting on the page. A table is a value that knows
// where it stands and which cell comes next; each cell and each mark-up block
// is set by a column composer made for the call and gone when it returns.
#include "engine/builtins/tables.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/composer/textcolumn.h"
#include "common/dialogs/dialogs.h"
#include "common/host/hostcallbacks.h"
#include "common/numeric/rounding.h"
#include "common/text/lexical.h"
#include "engine/builtins/drawing.h"
#include "engine/builtins/numbertext.h"
#include "engine/builtins/support.h"
#include "engine/builtins/textfile.h"

// ---- the table state -----------------------------------------------------------------
//
// A table keeps its state in the 16-bit units of its value's text, which a
// table does not otherwise use: the state fits none of the value's other
// fields, and the text is shared by copies and copied when one of them
// changes, so a table assigned to another variable moves on independently.
// A 32-bit field takes two units, low half first.

namespace {

constexpr size_t kStateUnits = 18;

class TStateWriter {
 public:
  void Put(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    units_[at_++] = static_cast<char16_t>(u & 0xffff);
    units_[at_++] = static_cast<char16_t>(u >> 16);
  }
  void PutUnit(uint16_t v) { units_[at_++] = static_cast<char16_t>(v); }
  std::u16string_view Units() const { return {units_.data(), at_}; }

 private:
  std::array<char16_t, kStateUnits> units_{};
  size_t at_ = 0;
};

class TStateReader {
 public:
  explicit TStateReader(std::u16string_view u) : units_(u) {}
  int32_t Get() {
    const uint32_t low = units_[at_++];
    const uint32_t high = units_[at_++];
    return static_cast<int32_t>(low | high << 16);
  }
  uint16_t GetUnit() { return units_[at_++]; }

 private:
  std::u16string_view units_;
  size_t at_ = 0;
};

}  // namespace

TTableState TableOf(const TValue& value) {
  TTableState t;
  if (value.text.size() != kStateUnits) {
    t.cellAlign = 0;
    return t;
  }
  TStateReader r(value.text.view());
  t.rowHeight = r.Get();
  t.widthList = static_cast<int16_t>(r.GetUnit());
  t.cellRow = r.Get();
  t.cellColumn = r.Get();
  t.columnsUsed = r.Get();
  t.cellAlign = static_cast<uint8_t>(r.GetUnit());
  t.tableX = r.Get();
  t.tableY = r.Get();
  t.rowExtent = r.Get();
  t.cellPadding = r.Get();
  return t;
}

void StoreTable(TValue& value, const TTableState& t) {
  // ORDER: TableOf reads the fields back in this order.
  TStateWriter w;
  w.Put(t.rowHeight);
  w.PutUnit(static_cast<uint16_t>(t.widthList));
  w.Put(t.cellRow);
  w.Put(t.cellColumn);
  w.Put(t.columnsUsed);
  w.PutUnit(t.cellAlign);
  w.Put(t.tableX);
  w.Put(t.tableY);
  w.Put(t.rowExtent);
  w.Put(t.cellPadding);
  value.kind = vkTable;
  value.text.Assign(w.Units());
}

namespace {

constexpr int32_t kDefaultColumnWidth = 600;

const TValueArray* WidthsOf(TCB& block, const TTableState& table) {
  if (table.widthList < 0 || static_cast<size_t>(table.widthList) >= block.lists.size()) return nullptr;
  return &block.lists[static_cast<size_t>(table.widthList)];
}

// The sum of the widths of columns 0 to k - 1: the left edge of column k
// from the table's.
int64_t WidthsBefore(TCB& block, const TTableState& table, int32_t k) {
  if (k <= 0) return 0;
  const TValueArray* widths = WidthsOf(block, table);
  if (!widths || widths->empty()) return int64_t{kDefaultColumnWidth} * k;
  const size_t n = widths->size();
  int64_t sum = 0;
  const size_t listed = std::min(n, static_cast<size_t>(k));
  for (size_t c = 0; c < listed; ++c) sum += RoundEven((*widths)[c].number);
  if (static_cast<size_t>(k) > n) sum += int64_t{RoundEven(widths->back().number)} * (k - static_cast<int64_t>(n));
  return sum;
}

}  // namespace

int32_t ColumnWidth(TCB& block, const TTableState& table, int32_t k) {
  const TValueArray* widths = WidthsOf(block, table);
  if (!widths || widths->empty()) return kDefaultColumnWidth;
  const size_t i = std::min(static_cast<size_t>(std::max(k, 0)), widths->size() - 1);
  return RoundEven((*widths)[i].number);
}

TCellRect CellRect(TCB& block, const TTableState& table) {
  TCellRect r;
  r.left = ClampInt32(table.tableX + WidthsBefore(block, table, table.cellColumn));
  r.top = ClampInt32(int64_t{table.tableY} + int64_t{table.cellRow} * table.rowHeight);
  r.right = ClampInt32(int64_t{r.left} + ColumnWidth(block, table, table.cellColumn));
  r.bottom = ClampInt32(int64_t{r.top} + std::max(table.rowHeight, table.rowExtent));
  return r;
}

namespace {

// ---- shared pieces ------------------------------------------------------------------

constexpr int32_t kLineCap = 4, kLineJoin = 4;
constexpr int32_t kEndFillMode = 1;

// The horizontal codes of cellAlign's high four bits, the vertical of its low three.
constexpr uint8_t kHorLeft = 1, kHorCentre = 2, kHorRight = 3, kHorUnwrapped = 4;
constexpr uint8_t kVerTop = 1, kVerMiddle = 2, kVerBottom = 3;
// An unwrapped cell is composed this wide, so that no line of it breaks.
constexpr int32_t kUnwrappedWidth = 3000;


int32_t Add(int64_t a, int64_t b) { return ClampInt32(a + b); }

// A table's place within the page's 32-bit units; beyond them the run stops
// with `builtin`'s message, as a table held at the end would be drawn over
// and over.
bool PageUnits(TWorkState& w, std::string_view builtin, int64_t value, int32_t& out) {
  if (value < INT32_MIN || value > INT32_MAX) {
    RaiseError(w.cb, std::string(builtin) + " reaches beyond the page's range of -2147483648 to 2147483647");
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

// The table variable of argument 1 (the checker let only a plain identifier
// through), for reading and changing in place.
TValue& TableVariable(TWorkState& w) { return w.cb.values[static_cast<size_t>(ArgumentVariable(w, 1))]; }

// The state goes back into the variable. The argument's copy of it is let go
// first, so that the variable holds its text alone and takes the change in place.
void PutTable(TWorkState& w, const TTableState& t) {
  w.args[0].text.clear();
  StoreTable(TableVariable(w), t);
}

// A composer over the host, in the drawing state's font and pen colour.
std::unique_ptr<TLMCompositor> CellComposer(TCB& block) {
  auto c = std::make_unique<TLMCompositor>(block.host);
  const t_state& s = block.drawState;
  c->SetFontName(s.fontFace);
  c->SetSize(static_cast<float>(RoundEven(static_cast<double>(s.fontSize))));
  c->SetStyle(AnsiToWide(s.fontStyleText));
  c->SetColour(s.penColour.r, s.penColour.g, s.penColour.b);
  return c;
}

// ---- one cell ---------------------------------------------------------------------------

// Draws `text` (line breaks already CR LF) into the table's current cell and
// moves to the next one.
void DrawCell(TCB& block, TTableState& t, std::u16string_view text) {
  const TCellRect r = CellRect(block, t);
  std::unique_ptr<TLMCompositor> c = CellComposer(block);
  // Each line, with the CR before its LF, which the composer takes as a blank.
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find(u'\n', start);
    c->AddText(text.substr(start, lf == std::u16string_view::npos ? std::u16string_view::npos : lf - start));
    c->LineBreak();
    if (lf == std::u16string_view::npos) break;
    start = lf + 1;
  }
  const int32_t p = t.cellPadding;
  const int32_t inner = ClampInt32(int64_t{r.right} - r.left - 2 * int64_t{p});
  switch (t.cellAlign >> 4) {
    case kHorCentre: c->composeColumn(inner, kAlignCentre); break;
    case kHorRight: c->composeColumn(inner, kAlignRight); break;
    case kHorUnwrapped: c->composeColumn(kUnwrappedWidth, kAlignLeft); break;
    default: c->composeColumn(inner, kAlignLeft); break;
  }
  const int32_t x = Add(r.left, p);
  const int32_t h = c->ColumnHeight();
  int64_t y = 0;
  switch (t.cellAlign & 0x07) {
    case kVerMiddle: y = int64_t{r.top} + (int64_t{r.bottom} - r.top) / 2 - h / 2; break;
    case kVerBottom: y = int64_t{r.bottom} - h - p; break;
    default: y = int64_t{r.top} + p; break;
  }
  // A text taller than the cell starts at its top, never above it.
  if (y - p < r.top) y = int64_t{r.top} + p;
  const int32_t angle = block.drawState.rotation;
  const TPoint at = RotatePoint({x, ClampInt32(y)}, {r.left, r.top}, angle);
  c->SetAngle(angle);
  c->displayColumn(at.x, at.y);
  c.reset();
  t.rowExtent = std::max(t.rowExtent, ClampInt32(2 * int64_t{p} + h));
  t.cellColumn = ClampInt32(int64_t{t.cellColumn} + 1);
}

// The text of a list element in a cell.
std::u16string CellText(const TValue& e) {
  switch (e.kind) {
    case vkBoolean: return e.Bool() ? u"TRUE" : u"FALSE";
    case vkString: return ConvertLineBreaks(e.text.view());
    case vkNumber: return AnsiToWide(NumberText(e.number));
    default: return u"()";
  }
}

// The first character of `word` upper-cased, a blank for an empty word.
char16_t FirstLetter(std::u16string_view word) { return AsciiUpper(word.empty() ? u' ' : word.front()); }

}  // namespace

// ---- built-ins ---------------------------------------------------------------------------

void BuiltinTab(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkTable);
  if (!Running(w)) return;
  TTableState t;
  t.widthList = Arg(w, 3).listIndex;
  if (!PageUnits(w, "TAB", RoundToInt64(ArgNumber(w, 4)), t.rowHeight) ||
      !PageUnits(w, "TAB", RoundToInt64(ArgNumber(w, 1)), t.tableX) ||
      !PageUnits(w, "TAB", RoundToInt64(ArgNumber(w, 2)), t.tableY))
    return;
  TValue table;
  StoreTable(table, t);
  w.result = std::move(table);
  if (HostRecord* h = w.cb.host) Table(h).HostSetLineAttributes(h, kLineCap, kLineJoin);
}

void BuiltinTabCell(TWorkState& w) {
  if (!CheckEither(w, "TS", "TL")) {
    if (!CheckerFailed(w)) return;
    ClearError(w);
    RaiseError(w.cb, "TAB_CELL parameters are TABLE HANDLE, String\u00A6List");
    return;
  }
  SetKind(w, vkNone);
  HostRecord* h = RunningHost(w);
  if (!h) return;
  DrawingFont(w.cb, h);
  TTableState t = TableOf(TableVariable(w));
  const TValue& content = Arg(w, 2);
  if (content.kind == vkString) {
    DrawCell(w.cb, t, ConvertLineBreaks(content.text.view()));
  } else {
    const TValueArray* list = ListForReading(w.cb, content);
    if (!list || list->empty()) {
      DrawCell(w.cb, t, u"");
    } else {
      for (const TValue& element : *list) DrawCell(w.cb, t, CellText(element));
    }
  }
  PutTable(w, t);
}

// TAB_ALIGN, TAB_VALIGN, TAB_PAD and TAB_BORDER.
void BuiltinTabNoValue(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  HostRecord* h = RunningHost(w);
  if (!h) return;
  TTableState t = TableOf(TableVariable(w));
  const uint8_t horizontal = t.cellAlign & 0xf0, vertical = t.cellAlign & 0x07;
  switch (w.builtinIndex) {
    case biTabAlign: {
      const char16_t c = FirstLetter(ArgText(w, 2));
      const uint8_t code = c == u'C' ? kHorCentre : c == u'N' ? kHorUnwrapped : c == u'R' ? kHorRight : kHorLeft;
      t.cellAlign = static_cast<uint8_t>(code << 4 | vertical);
      break;
    }
    case biTabVAlign: {
      const char16_t c = FirstLetter(ArgText(w, 2));
      const uint8_t code = c == u'B' ? kVerBottom : c == u'M' ? kVerMiddle : kVerTop;
      t.cellAlign = static_cast<uint8_t>(horizontal | code);
      break;
    }
    case biTabPad: t.cellPadding = RoundEven(ArgNumber(w, 2)); break;
    default: {  // TAB_BORDER: any word is searched for the side letters
      const TCellRect r = CellRect(w.cb, t);
      const TPoint tl{r.left, r.top};
      const int32_t angle = w.cb.drawState.rotation;
      const TPoint tr = RotatePoint({r.right, r.top}, tl, angle);
      const TPoint br = RotatePoint({r.right, r.bottom}, tl, angle);
      const TPoint bl = RotatePoint({r.left, r.bottom}, tl, angle);
      const std::string sides = AsciiUpperCase(ArgAnsi(w, 2));
      auto side = [&](char letter, TPoint a, TPoint b) {
        if (sides.find(letter) != std::string::npos) Table(h).HostDrawLine(h, a.x, a.y, b.x, b.y);
      };
      side('T', tl, tr);
      side('L', tl, bl);
      side('R', tr, br);
      side('B', bl, br);
      return;
    }
  }
  PutTable(w, t);
}

void BuiltinTabNextRow(TWorkState& w) {
  if (!CheckEither(w, "TB", "T")) {
    if (!CheckerFailed(w)) return;
    ClearError(w);
    RaiseError(w.cb, "Function TAB_NEXTROW(TH:TableHandle;[Rulings:boolean=true]):integer");
    return;
  }
  SetKind(w, vkNumber);
  HostRecord* h = RunningHost(w);
  if (!h) return;
  TTableState t = TableOf(TableVariable(w));
  t.columnsUsed = std::max(t.columnsUsed, t.cellColumn);
  const bool rulings = ArgumentCount(w) < 2 || Arg(w, 2).Bool();
  if (rulings) {
    // Straight on the page: rulings are not turned by the rotation.
    const int32_t x = t.tableX, top = t.tableY, bottom = Add(t.tableY, t.rowExtent);
    const int32_t right = Add(t.tableX, WidthsBefore(w.cb, t, t.columnsUsed));
    Table(h).HostDrawLine(h, x, top, right, top);
    Table(h).HostDrawLine(h, x, bottom, right, bottom);
    for (int32_t c = t.columnsUsed; c >= 0; --c) {
      const int32_t edge = Add(t.tableX, WidthsBefore(w.cb, t, c));
      Table(h).HostDrawLine(h, edge, top, edge, bottom);
    }
  }
  t.cellColumn = 0;
  if (t.rowExtent == 0) t.rowExtent = t.rowHeight;
  if (!PageUnits(w, "TAB_NEXTROW", int64_t{t.tableY} + t.rowExtent, t.tableY)) return;
  t.rowExtent = 0;
  w.result.number = t.tableY;
  PutTable(w, t);
}

void BuiltinTabHome(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNumber);
  if (!RunningHost(w)) return;
  TTableState t = TableOf(TableVariable(w));
  t.cellColumn = 0;
  if (t.rowExtent == 0) t.rowExtent = t.rowHeight;
  w.result.number = t.tableY;
  PutTable(w, t);
}

// ---- mark-up -------------------------------------------------------------------------------

namespace {

constexpr size_t kMaxMarkupValue = 1000;
constexpr size_t kBoxPositions = 13;
// A list item's column is this much narrower than the box; its bullet stands
// this far left of the box.
constexpr int32_t kBulletIndent = 60;
// The alignment text LEFT sets: no letter of AlignmentCode, so left.
constexpr char kLeftAlignment = '@';
constexpr char16_t kBullet[] = u"\u2022";
constexpr std::string_view kMarkupCaption = "Mark-up parameter";
constexpr std::string_view kMarkupPrompt = "? Mark-up \"TYPE\" not specified\nEnter actual parameter";

// The box a block is set in, and how it is ruled and filled.
struct TMarkupBox {
  int32_t x = 0, y = 0, w = 1200, h = 1200, p = 0;
  int32_t penWidth = 0;
  int32_t angle = 0;
  std::u16string style = u"solid";
  std::u16string sides;
  std::u16string borderColour = u"black";
  std::u16string fill = u"none";
};

TMarkupBox BoxFromList(TCB& block, const TValue& list) {
  TMarkupBox box;
  const TValueArray* items = ListForReading(block, list);
  if (!items) return box;
  int32_t* numbers[] = {&box.x, &box.y, &box.w, &box.h, &box.p, &box.penWidth, &box.angle};
  std::u16string* texts[] = {nullptr, nullptr, &box.style, &box.sides, &box.borderColour, &box.fill};
  std::u16string scratch;
  const size_t n = std::min(items->size(), kBoxPositions);
  for (size_t i = 0; i < n; ++i) {
    const TValue& e = (*items)[i];
    if (i < std::size(numbers)) {
      *numbers[i] = RoundEven(e.number);
    } else if (std::u16string* t = texts[i - std::size(numbers)]) {
      *t = std::u16string(ElementText(e, scratch));
    }
  }
  return box;
}

// One call of FORMAT or TAB_FORMAT: the mark-up read item by item into
// columns stacked downwards from the box's top.
class TMarkupBlock {
 public:
  TMarkupBlock(TCB& block, const TMarkupBox& box) : block_(block), h_(block.host), box_(box) {
    const t_state& s = block.drawState;
    face_ = s.fontFace;
    size_ = static_cast<float>(RoundEven(static_cast<double>(s.fontSize)));
    colour_ = s.penColour;
    column_ = CellComposer(block);
  }

  void Read(const TValueArray& items) {
    std::u16string scratch;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::u16string_view item = ElementText(items[i], scratch);
      const size_t colon = item.find(u':');
      // The first item without a colon ends the mark-up.
      if (colon == std::u16string_view::npos) return;
      const std::string keyword = AsciiUpperCase(WideToAnsi(item.substr(0, colon)));
      const std::u16string value(item.substr(colon + 1, kMaxMarkupValue));
      if (keyword == "MARKUP") i = Parameters(items, i + 1);
      else Item(keyword, value);
      if (!block_.errorText.empty()) return;  // an item beyond a limit ends the mark-up
    }
  }

  // Composes and places the last column, rules and fills the box, draws the
  // text over them; the height of the block with its padding.
  int32_t Finish(int32_t lastAngle) {
    const int32_t p = box_.p;
    column_->SetAngle(lastAngle);
    column_->composeColumn(ClampInt32(int64_t{box_.w} - 2 * int64_t{p}), Alignment());
    const TPoint anchor = Turned(Add(box_.x, p), ClampInt32(int64_t{box_.y} + height_ + p));
    height_ += column_->ColumnHeight();
    Border();
    Fill();
    column_->displayColumn(anchor.x, anchor.y);
    column_.reset();
    return ClampInt32(2 * int64_t{p} + height_);
  }

 private:
  void Item(const std::string& keyword, const std::u16string& value) {
    if (keyword == "TEXT") {
      ApplyPending();
      column_->AddText(value);
    } else if (keyword == "BREAK") {
      column_->LineBreak();
      if (listMode_) EndListItem();
    } else if (keyword == "BLANK") {
      column_->Blank();
    } else if (keyword == "BOLD" || keyword == "ITALIC" || keyword == "UNDERLINE") {
      const bool on = TrimControls(value) == u"1";
      (keyword == "BOLD" ? bold_ : keyword == "ITALIC" ? italic_ : underline_) = on;
      pending_ = true;
    } else if (keyword == "COLOR" || keyword == "COLOUR") {
      colour_ = ParseColour(value);
      pending_ = true;
    } else if (keyword == "FONT") {
      face_ = WideToAnsi(value);
      column_->SetFontName(face_);
    } else if (keyword == "SIZE") {
      const double size = TextToFloat(WideToAnsi(TrimControls(value))).value_or(10);
      if (!FontSizeFits(block_, "Mark-up", size)) return;
      size_ = static_cast<float>(size);
      column_->SetSize(size_);
    } else if (keyword == "ALIGN") {
      if (!align_.empty() && align_ != AsciiUpperCase(WideToAnsi(value))) EndColumn();
      align_ = WideToAnsi(value);
    } else if (keyword == "LEFT") {
      align_.assign(1, kLeftAlignment);
    } else if (keyword == "LIST") {
      listMode_ = TextToInt(WideToAnsi(value)).value_or(0) != 0;
    }
  }

  uint8_t Alignment() const { return AlignmentCode(AnsiToWide(align_)); }

  TPoint Turned(int32_t px, int32_t py) const {
    return RotatePoint({px, py}, {box_.x, box_.y}, block_.drawState.rotation);
  }

  void ApplyPending() {
    if (!pending_) return;
    // Each word in its place, empty when off: bold with underline is
    // "BOLD;;UNDERLINE".
    std::string words = bold_ ? "BOLD;" : ";";
    words += italic_ ? "ITALIC;" : ";";
    words += underline_ ? "UNDERLINE" : "";
    column_->SetStyle(AnsiToWide(words));
    column_->SetColour(colour_.r, colour_.g, colour_.b);
    pending_ = false;
  }

  // The current column drawn below those before it at the box's left edge,
  // and a fresh one started.
  void PlaceColumn() {
    const TPoint at = Turned(box_.x, ClampInt32(int64_t{box_.y} + height_));
    column_->displayColumn(at.x, at.y);
    height_ += column_->ColumnHeight();
    NewColumn();
  }

  void NewColumn() {
    column_.reset();
    column_ = std::make_unique<TLMCompositor>(h_);
    column_->SetFontName(face_);
    column_->SetSize(size_);
    pending_ = true;
  }

  void EndListItem() {
    const int32_t angle = block_.drawState.rotation;
    column_->SetAngle(angle);
    column_->composeColumn(ClampInt32(int64_t{box_.w} - kBulletIndent), Alignment());
    const TPoint bullet = Turned(ClampInt32(int64_t{box_.x} - kBulletIndent),
                                 ClampInt32(int64_t{box_.y} + height_ + column_->FirstLineAscent()));
    Table(h_).HostSetRotation(h_, static_cast<float>(angle));
    Table(h_).HostDrawText(h_, kBullet, 1, static_cast<HostHandle>(block_.drawState.fontHandle), bullet.x, bullet.y,
                           nullptr);
    PlaceColumn();
  }

  void EndColumn() {
    column_->SetAngle(block_.drawState.rotation);
    column_->composeColumn(box_.w, Alignment());
    PlaceColumn();
  }

  // The parameter block from `first` up to its end item; the index of the
  // last item it takes.
  size_t Parameters(const TValueArray& items, size_t first) {
    std::u16string scratch;
    size_t end = first;
    while (end < items.size() && AsciiUpperCase(WideToAnsi(ElementText(items[end], scratch))) != "MARKUP:]") ++end;
    // TYPE, EXAMPLE, DATA and LINEMODE: the first line that names each.
    std::array<std::optional<std::u16string>, 4> found;
    constexpr std::array<std::string_view, 4> kNames = {"TYPE", "EXAMPLE", "DATA", "LINEMODE"};
    for (size_t i = first; i < end; ++i) {
      const std::u16string_view line = ElementText(items[i], scratch);
      const size_t eq = line.find(u'=');
      if (eq == std::u16string_view::npos) continue;
      const std::string name = WideToAnsi(line.substr(0, eq));
      for (size_t k = 0; k < kNames.size(); ++k)
        if (!found[k] && EqualsNoCase(name, kNames[k])) found[k] = std::u16string(line.substr(eq + 1));
    }
    const std::u16string type = found[0].value_or(u""), example = found[1].value_or(u"");
    const std::u16string data = found[2].value_or(u""), lineMode = found[3].value_or(u"");
    const char16_t mode = FirstLetter(lineMode);
    const bool lines = mode == u'T' || mode == u'Y';
    if (type.empty()) {
      const std::string answer = Dialogs().InputBoxW(kMarkupCaption, kMarkupPrompt, WideToAnsi(example));
      ApplyPending();
      column_->AddText(AnsiToWide(answer));
    } else {
      AddVariable(data, lines);
    }
    // The end item is taken too; without one the block ran to the list's end.
    return end;
  }

  void AddVariable(std::u16string_view name, bool lines) {
    const int32_t symbol = block_.symbols.IndexOf(AsciiUpperCase(WideToAnsi(name)));
    if (symbol < 0 || static_cast<size_t>(symbol) >= block_.values.size()) return;
    const TValue& v = block_.values[static_cast<size_t>(symbol)];
    // A table's text holds its state, not text.
    const std::u16string text = v.kind == vkTable ? std::u16string() : v.text.str();
    ApplyPending();
    if (!lines || text.find(u'\n') == std::u16string::npos) {
      column_->AddText(text);
      return;
    }
    size_t start = 0;
    while (start <= text.size()) {
      size_t stop = text.find_first_of(u"\r\n", start);
      if (stop == std::u16string::npos) stop = text.size();
      column_->AddText(RoundTrip8(std::u16string_view(text).substr(start, stop - start)));
      column_->LineBreak();
      if (stop == text.size()) break;
      start = stop + (text[stop] == u'\r' && stop + 1 < text.size() && text[stop + 1] == u'\n' ? 2 : 1);
      if (start == text.size()) break;
    }
  }

  void Border() {
    const int32_t pen = box_.penWidth;
    if (!TrimControls(box_.sides).empty()) {
      Table(h_).HostSetLineAttributes(h_, kLineCap, kLineJoin);
      Table(h_).HostSetPenWidth(h_, pen);
      const TRGB c = ParseColour(box_.borderColour);
      Table(h_).HostSetColour(h_, c.r, c.g, c.b);
    }
    const int32_t style = PenStyleOf(box_.style);
    constexpr int32_t kDotted = 2, kDashed = 3;
    const double unit = style == kDotted ? 12.0 : style == kDashed ? 6.5 : 100.0;
    Table(h_).HostSetLineDash(h_, style, true, static_cast<float>((pen == 0 ? 3 : pen) * unit));
    // Straight on the page, capital letters only.
    const int32_t x = box_.x, y = box_.y, right = Add(box_.x, box_.w), bottom = Add(box_.y, box_.h);
    auto side = [&](char16_t letter, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
      if (box_.sides.find(letter) != std::u16string::npos) Table(h_).HostDrawLine(h_, x1, y1, x2, y2);
    };
    side(u'L', x, y, x, bottom);
    side(u'R', right, y, right, bottom);
    side(u'T', x, y, right, y);
    side(u'B', x, bottom, right, bottom);
    constexpr float kSolidLength = 300.0f;
    Table(h_).HostSetLineDash(h_, 0, true, kSolidLength);
    const TRGB& pen_colour = block_.drawState.penColour;
    Table(h_).HostSetColour(h_, pen_colour.r, pen_colour.g, pen_colour.b);
  }

  void Fill() {
    if (box_.fill == u"none") return;
    const int32_t x = box_.x, y = box_.y, right = Add(box_.x, box_.w), bottom = Add(box_.y, box_.h);
    const std::array<HostPoint, 5> points = {{{x, y}, {right, y}, {right, bottom}, {x, bottom}, {x, y}}};
    const TRGB c = ParseColour(box_.fill);
    Table(h_).HostSetColour(h_, c.r, c.g, c.b);
    Table(h_).HostBeginFill(h_);
    Table(h_).HostDrawPolyline(h_, x, y, static_cast<int32_t>(points.size()), points.data());
    Table(h_).HostEndFill(h_, kEndFillMode);
    const TRGB& pen = block_.drawState.penColour;
    Table(h_).HostSetColour(h_, pen.r, pen.g, pen.b);
  }

  TCB& block_;
  HostRecord* h_;
  TMarkupBox box_;
  std::unique_ptr<TLMCompositor> column_;
  int64_t height_ = 0;  // of the columns drawn so far
  std::string align_;   // as the mark-up wrote it; empty is left
  bool listMode_ = false;
  bool bold_ = false, italic_ = false, underline_ = false;
  bool pending_ = false;
  TRGB colour_;
  std::string face_;
  float size_ = 0;
};

}  // namespace

// FORMAT and TAB_FORMAT.
void BuiltinFormat(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNumber);
  HostRecord* h = RunningHost(w);
  if (!h) return;
  DrawingFont(w.cb, h);
  const bool inTable = w.builtinIndex == biTabFormat;
  TTableState t;
  TMarkupBox box;
  if (inTable) {
    t = TableOf(TableVariable(w));
    const TCellRect r = CellRect(w.cb, t);
    box.x = r.left;
    box.y = r.top;
    box.w = ClampInt32(int64_t{r.right} - r.left);
    box.h = ClampInt32(int64_t{r.bottom} - r.top);
    box.p = t.cellPadding;
  } else {
    box = BoxFromList(w.cb, Arg(w, 1));
  }
  int32_t height = 0;
  {
    TMarkupBlock block(w.cb, box);
    if (const TValueArray* items = ListForReading(w.cb, Arg(w, 2))) block.Read(*items);
    height = block.Finish(inTable ? w.cb.drawState.rotation : box.angle);
  }
  w.result.number = height;
  if (inTable) {
    // The cell's height counts, not the text's.
    t.rowExtent = std::max(t.rowExtent, box.h);
    t.cellColumn = ClampInt32(int64_t{t.cellColumn} + 1);
    PutTable(w, t);
  }
}
