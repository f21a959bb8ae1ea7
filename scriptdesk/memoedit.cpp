#include "scriptdesk/memoedit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/codepage.h"
#include "scriptdesk/filetext.h"

namespace {

class TLineTag : public QTextBlockUserData {
 public:
  explicit TLineTag(int number) : line(number) {}
  const int line;
};

// What a copy from the memo carries besides its plain text: the text as
// shown, unit for unit (the plain text turns a no-break space into a
// space), the units it is written as, and the line break of each line it
// holds a break of.
const QString kSourceMime = QStringLiteral("application/x-corvelin-qv3-source");

// The unit a character put back from a copy is written as, on the
// characters whose bytes could differ from those of their text read
// elsewhere.
constexpr int kSourceProperty = QTextFormat::UserProperty + 0x4901;
// On every character and break put back from a copy.
constexpr int kPastedProperty = QTextFormat::UserProperty + 0x4902;
// On a break put back from a copy (the document's separator that ends a
// block): the break it was copied with, as a TBreak code.
constexpr int kEndingProperty = QTextFormat::UserProperty + 0x4903;

// A line break as a copy carries it. ORDER: kBreakCodes and kBreakEndings.
constexpr char16_t kBreakCodes[] = {u'W', u'L', u'C', u'E', u'N'};
constexpr std::string_view kBreakEndings[] = {"\r\n", "\n", "\r", ""};
constexpr char16_t kNewBreak = u'N';

char16_t BreakCode(const TMemoLine& line) {
  if (line.newEnding) return kNewBreak;
  for (size_t k = 0; k < std::size(kBreakEndings); ++k) {
    if (line.ending == kBreakEndings[k]) return kBreakCodes[k];
  }
  return kNewBreak;
}

// Sets the break of `line` from its code; false for no code.
bool SetBreak(char16_t code, TMemoLine& line) {
  if (code == kNewBreak) {
    line.ending.clear();
    line.newEnding = true;
    return true;
  }
  for (size_t k = 0; k < std::size(kBreakEndings); ++k) {
    if (code != kBreakCodes[k]) continue;
    line.ending = std::string(kBreakEndings[k]);
    line.newEnding = false;
    return true;
  }
  return false;
}

// Whether a character of this text may stand for other bytes: an escaped
// stray byte is shown as its Windows-1252 character, so a line of the file
// may show the same text from other bytes.
bool SharedShownUnit(char16_t shown) {
  static const std::array<bool, 0x10000> shared = [] {
    std::array<bool, 0x10000> table{};
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::u16string text = MemoShownText(OsToWide(std::string(1, static_cast<char>(b))));
      if (text.size() == 1) table[text.front()] = true;
    }
    return table;
  }();
  return shared[shown];
}

// The unit a character put back from a copy carries, 0 for none: only
// where its text alone would not say it.
char16_t CarriedUnit(char16_t shown, char16_t written) {
  return MemoWrittenUnit(shown) != written || SharedShownUnit(shown) ? written : 0;
}

// The units of a copy of the memo's text: lines separated by "\n" in
// `shown` and `written` alike, and one break code for each.
struct TCopy {
  std::u16string shown;
  std::u16string written;
  std::u16string breaks;
};

QByteArray Encode(const TCopy& copy) {
  QByteArray data;
  const uint32_t units = static_cast<uint32_t>(copy.shown.size());
  data.append(reinterpret_cast<const char*>(&units), sizeof units);
  for (const std::u16string* part : {&copy.shown, &copy.written, &copy.breaks}) {
    data.append(reinterpret_cast<const char*>(part->data()), static_cast<qsizetype>(part->size() * sizeof(char16_t)));
  }
  return data;
}

// A copy from another program may hold anything under this type: only one
// whose lines and breaks add up, and whose text holds nothing the memo
// takes for a break or a frame, is taken.
bool Decode(const QByteArray& data, TCopy& copy) {
  uint32_t units = 0;
  if (static_cast<size_t>(data.size()) < sizeof units) return false;
  std::memcpy(&units, data.constData(), sizeof units);
  // A copy of the memo's is never empty: one that carries nothing would
  // paste nothing in place of the plain text beside it.
  if (units == 0) return false;
  const size_t rest = static_cast<size_t>(data.size()) - sizeof units;
  if (rest % sizeof(char16_t) != 0 || rest / sizeof(char16_t) / 2 < units) return false;
  const size_t breaks = rest / sizeof(char16_t) - 2 * size_t{units};
  copy.shown.resize(units);
  copy.written.resize(units);
  copy.breaks.resize(breaks);
  const char* at = data.constData() + sizeof units;
  for (std::u16string* part : {&copy.shown, &copy.written, &copy.breaks}) {
    std::memcpy(part->data(), at, part->size() * sizeof(char16_t));
    at += part->size() * sizeof(char16_t);
  }
  size_t lines = 0;
  for (size_t k = 0; k < units; ++k) {
    const char16_t unit = copy.shown[k];
    if (unit == u'\n') {
      if (copy.written[k] != u'\n') return false;
      ++lines;
    } else if (unit == u'\r' || MemoShownText(std::u16string(1, unit)).front() != unit) {
      return false;
    }
  }
  TMemoLine probe;
  return lines == breaks && std::all_of(copy.breaks.begin(), copy.breaks.end(), [&probe](char16_t code) {
           return SetBreak(code, probe);
         });
}

// `format` for text of the person's own.
QTextCharFormat OwnFormat(QTextCharFormat format) {
  for (int property : {kSourceProperty, kPastedProperty, kEndingProperty}) format.clearProperty(property);
  return format;
}

}  // namespace

int TMemoEdit::LineOf(const QTextBlock& block) {
  const auto* tag = static_cast<const TLineTag*>(block.userData());
  return tag != nullptr ? tag->line : -1;
}

void TMemoEdit::SetLineOf(QTextBlock block, int line) {
  block.setUserData(line < 0 ? nullptr : new TLineTag(line));
}

std::vector<bool> TMemoEdit::PastedLines() const {
  std::vector<bool> pasted(static_cast<size_t>(document()->blockCount()), false);
  if (!pasted_) return pasted;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    // Its text, or the break that ends it (the separator before the next block).
    bool any = block.next().isValid() && block.next().charFormat().hasProperty(kPastedProperty);
    for (auto it = block.begin(); !any && !it.atEnd(); ++it) any = it.fragment().charFormat().hasProperty(kPastedProperty);
    pasted[static_cast<size_t>(block.blockNumber())] = any;
  }
  return pasted;
}

void TMemoEdit::KeepPasted(std::vector<TMemoLine>& lines) const {
  if (!pasted_) return;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const auto number = static_cast<size_t>(block.blockNumber());
    if (number >= lines.size()) break;
    TMemoLine& line = lines[number];
    const QString code = block.next().isValid() ? block.next().charFormat().property(kEndingProperty).toString() : QString();
    if (code.size() == 1) SetBreak(code.front().unicode(), line);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QString unit = fragment.charFormat().property(kSourceProperty).toString();
      if (unit.size() != 1) continue;
      const std::u16string written(1, unit.front().unicode());
      const char16_t shown = MemoShownText(written).front();
      const QString text = fragment.text();
      const auto at = static_cast<size_t>(fragment.position() - block.position());
      // A character typed beside one put back takes its format along, but
      // not its bytes: only the character it stands for is written so.
      for (qsizetype k = 0; k < text.size(); ++k) {
        const size_t i = at + static_cast<size_t>(k);
        if (text[k].unicode() == shown && i < line.source.size()) line.source[i] = written.front();
      }
    }
  }
}

void TMemoEdit::CarryLineDown(int from) {
  const QTextBlock first = document()->findBlock(from);
  const QTextBlock last = textCursor().block();
  if (first == last) return;
  SetLineOf(last, LineOf(first));
  SetLineOf(first, -1);
}

void TMemoEdit::TypeAsOwn() {
  const QTextCharFormat format = currentCharFormat();
  const QTextCharFormat own = OwnFormat(format);
  // With a selection the format would be given to the selected text.
  if (own != format && !textCursor().hasSelection()) setCurrentCharFormat(own);
}

void TMemoEdit::keyPressEvent(QKeyEvent* event) {
  // Redo answers Ctrl+Y too, as on the platform the system comes from.
  if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_Y) {
    if (!isReadOnly()) redo();
    event->accept();
    return;
  }
  // A break put in at the start of a line leaves the line's text below it:
  // the line goes down with its text (Qt leaves it with the block above).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly()) {
    QTextCursor cursor = textCursor();
    const int from = cursor.selectionStart();
    const bool atStart = document()->findBlock(from).position() == from;
    // Shift+Enter too starts a new line: the editor's own line separator
    // within a line would be written as a character, not as a break. A
    // break typed is a new one, whatever the break beside it was copied with.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextBlock next = cursor.block().next();
    if (!cursor.atBlockStart() && cursor.atBlockEnd() && next.isValid() && next.charFormat().hasProperty(kEndingProperty)) {
      // At the end of a line whose break was pasted, the line keeps it: the
      // new line below it takes the new break. The break goes in at the
      // start of the next line, which goes down with its text.
      const int line = LineOf(next);
      cursor.setPosition(next.position());
      cursor.insertBlock(next.blockFormat(), OwnFormat(next.charFormat()));
      SetLineOf(cursor.block(), line);
      SetLineOf(cursor.block().previous(), -1);
      cursor.movePosition(QTextCursor::PreviousBlock);
    } else {
      cursor.insertBlock(cursor.blockFormat(), OwnFormat(cursor.charFormat()));
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    event->accept();
    if (atStart) CarryLineDown(from);
    return;
  }
  // A character typed beside one put back from a copy, or over it, is the
  // person's own.
  const bool typed = !event->text().isEmpty() && event->text().front().isPrint() &&
                     (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
  if (pasted_ && typed && textCursor().hasSelection() && !isReadOnly()) {
    // The selection goes first, in the same step: typed over, the text
    // would take the format of the selected text.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    setTextCursor(cursor);
    TypeAsOwn();
    QPlainTextEdit::keyPressEvent(event);
    cursor.endEditBlock();
    return;
  }
  if (pasted_ && !event->text().isEmpty()) TypeAsOwn();
  QPlainTextEdit::keyPressEvent(event);
}

QMimeData* TMemoEdit::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  if (!linesWritten || !cursor.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
  // Plain text for other programs (the editor's own copy offers a fixed
  // list of formats, so it cannot carry one more).
  auto* copy = new QMimeData;
  copy->setText(cursor.selection().toPlainText());
  const std::vector<TMemoLine> lines = linesWritten();
  const int from = cursor.selectionStart();
  const int to = cursor.selectionEnd();
  TCopy units;
  for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
       block = block.next()) {
    const auto number = static_cast<size_t>(block.blockNumber());
    if (number >= lines.size()) return copy;
    if (block.position() > from) {
      units.shown += u'\n';
      units.written += u'\n';
      units.breaks += BreakCode(lines[number - 1]);
    }
    const int start = std::max(from, block.position()) - block.position();
    const int end = std::min(to, block.position() + block.length() - 1) - block.position();
    if (end <= start) continue;
    const std::u16string text = block.text().mid(start, end - start).toStdU16String();
    const std::u16string& source = lines[number].source;
    if (source.size() != static_cast<size_t>(block.length() - 1)) return copy;
    units.shown += text;
    units.written += source.substr(static_cast<size_t>(start), text.size());
  }
  copy->setData(kSourceMime, Encode(units));
  return copy;
}

void TMemoEdit::insertFromMimeData(const QMimeData* source) {
  TCopy copy;
  const bool carries = source->hasFormat(kSourceMime) && Decode(source->data(kSourceMime), copy);
  if (!carries && !source->hasText()) return;
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  const QTextCharFormat plain = OwnFormat(cursor.charFormat());
  const int from = cursor.position();
  const bool atStart = cursor.atBlockStart();
  if (!carries) {
    // Text from elsewhere is new text, whatever stands beside it.
    cursor.insertText(source->text(), plain);
  } else {
    pasted_ = true;
    QTextCharFormat pasted = plain;
    pasted.setProperty(kPastedProperty, true);
    const std::u16string& shown = copy.shown;
    const std::u16string& written = copy.written;
    size_t lineBreak = 0;
    // Run by run: text whose bytes its characters say, a character that
    // carries the unit it was copied as, a break with the one it ended.
    for (size_t k = 0; k < shown.size();) {
      QTextCharFormat format = pasted;
      if (shown[k] == u'\n') {
        format.setProperty(kEndingProperty, QString(QChar(copy.breaks[lineBreak++])));
        cursor.insertBlock(cursor.blockFormat(), format);
        ++k;
        continue;
      }
      const char16_t unit = CarriedUnit(shown[k], written[k]);
      size_t end = k + 1;
      while (end < shown.size() && shown[end] != u'\n' && CarriedUnit(shown[end], written[end]) == unit) ++end;
      if (unit != 0) format.setProperty(kSourceProperty, QString(QChar(unit)));
      cursor.insertText(QString::fromStdU16String(shown.substr(k, end - k)), format);
      k = end;
    }
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
  if (atStart) CarryLineDown(from);
  ensureCursorVisible();
}
