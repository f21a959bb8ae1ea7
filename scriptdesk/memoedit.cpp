#include "scriptdesk/memoedit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cstring>

#include "scriptdesk/filetext.h"

namespace {

class TLineTag : public QTextBlockUserData {
 public:
  explicit TLineTag(int number) : line(number) {}
  const int line;
};

// What a copy from the memo carries besides its plain text: the text as
// shown, unit for unit (the plain text turns a no-break space into a
// space), and the units it is written as.
const QString kSourceMime = QStringLiteral("application/x-corvelin-qv3-source");

// The unit a character put back from a copy is written as, on the
// characters whose bytes differ from their text's.
constexpr int kSourceProperty = QTextFormat::UserProperty + 0x4901;

QByteArray Encode(const std::u16string& shown, const std::u16string& source) {
  QByteArray data;
  const auto units = static_cast<qsizetype>(shown.size() * sizeof(char16_t));
  data.append(reinterpret_cast<const char*>(shown.data()), units);
  data.append(reinterpret_cast<const char*>(source.data()), units);
  return data;
}

bool Decode(const QByteArray& data, std::u16string& shown, std::u16string& source) {
  const auto half = static_cast<size_t>(data.size()) / 2;
  if (data.isEmpty() || data.size() % (2 * sizeof(char16_t)) != 0) return false;
  shown.resize(half / sizeof(char16_t));
  source.resize(half / sizeof(char16_t));
  std::memcpy(shown.data(), data.constData(), half);
  std::memcpy(source.data(), data.constData() + half, half);
  return true;
}

}  // namespace

int TMemoEdit::LineOf(const QTextBlock& block) {
  const auto* tag = static_cast<const TLineTag*>(block.userData());
  return tag != nullptr ? tag->line : -1;
}

void TMemoEdit::SetLineOf(QTextBlock block, int line) {
  block.setUserData(line < 0 ? nullptr : new TLineTag(line));
}

void TMemoEdit::KeepMovedSource(const QTextBlock& block, std::u16string& source) const {
  if (!moved_) return;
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
      if (text[k].unicode() == shown && at + static_cast<size_t>(k) < source.size()) source[at + k] = written.front();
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
    const int from = textCursor().selectionStart();
    const bool atStart = document()->findBlock(from).position() == from;
    // Shift+Enter too starts a new line: the editor's own line separator
    // within a line would be written as a character, not as a break.
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                    event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QPlainTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    if (atStart) CarryLineDown(from);
    return;
  }
  // A character typed beside one put back from a copy is the person's own.
  if (moved_ && !event->text().isEmpty() && !textCursor().hasSelection()) {
    QTextCharFormat format = currentCharFormat();
    if (format.hasProperty(kSourceProperty)) {
      format.clearProperty(kSourceProperty);
      setCurrentCharFormat(format);
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

QMimeData* TMemoEdit::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  if (!sourceOf || !cursor.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
  // Plain text for other programs (the editor's own copy offers a fixed
  // list of formats, so it cannot carry one more).
  auto* copy = new QMimeData;
  copy->setText(cursor.selection().toPlainText());
  const int from = cursor.selectionStart();
  const int to = cursor.selectionEnd();
  std::u16string shown;
  for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
       block = block.next()) {
    if (block.position() > from) shown += u'\n';
    const int start = std::max(from, block.position()) - block.position();
    const int end = std::min(to, block.position() + block.length() - 1) - block.position();
    if (end > start) shown += block.text().mid(start, end - start).toStdU16String();
  }
  const std::u16string source = sourceOf(from, to);
  if (source.size() == shown.size()) copy->setData(kSourceMime, Encode(shown, source));
  return copy;
}

void TMemoEdit::insertFromMimeData(const QMimeData* source) {
  std::u16string shown, written;
  const bool carries = source->hasFormat(kSourceMime) && Decode(source->data(kSourceMime), shown, written);
  if (!carries && !source->hasText()) return;
  QTextCursor cursor = textCursor();
  QTextCharFormat plain = cursor.charFormat();
  plain.clearProperty(kSourceProperty);
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  const int from = cursor.position();
  const bool atStart = cursor.atBlockStart();
  if (!carries) {
    // Text from elsewhere is new text, whatever stands beside it.
    cursor.insertText(source->text(), plain);
  } else {
    // Run by run: a unit written as its own text, or one whose bytes the
    // copy carries.
    for (size_t k = 0; k < shown.size();) {
      const bool own = MemoWrittenUnit(shown[k]) == written[k];
      size_t end = k + 1;
      while (end < shown.size() && (MemoWrittenUnit(shown[end]) == written[end]) == own &&
             (own || written[end] == written[k])) {
        ++end;
      }
      QTextCharFormat format = plain;
      if (!own) {
        format.setProperty(kSourceProperty, QString(QChar(written[k])));
        moved_ = true;
      }
      cursor.insertText(QString::fromStdU16String(shown.substr(k, end - k)), format);
      k = end;
    }
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
  if (atStart) CarryLineDown(from);
  ensureCursorVisible();
}
