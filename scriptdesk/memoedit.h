// The wizard's memo: a plain text editor that keeps, for each line, the line
// of the file it grew from, and, for text cut or copied from it and put back
// (pasted or dragged), the bytes that text was read from.
#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <string>
#include <vector>

class TMemoEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

  // The known line (TMemoText's number) a block grew from, -1 for none. Qt
  // keeps it with the block through typing, a split (the upper part keeps
  // it) and a join (the block that stays keeps it); a block made anew, or
  // put back by an undo, has none.
  static int LineOf(const QTextBlock& block);
  static void SetLineOf(QTextBlock block, int line);

  // The source of the memo's text between two positions as OK would write
  // it (unit for unit beside the text shown; lines separated by "\n"); set
  // by the wizard, used for what is cut, copied or dragged.
  std::function<std::u16string(int from, int to)> sourceOf;

  // Gives every unit of `source` (one line's units as written, unit for
  // unit beside `block`'s text) that text put back from a copy carries: a
  // character keeps the bytes it was copied from wherever it is put.
  void KeepMovedSource(const QTextBlock& block, std::u16string& source) const;
  // Whether any text put back carries bytes of its own.
  bool HasMovedSource() const { return moved_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // After text with a break was put in at `from`, the start of a line: the
  // line's text now stands in the cursor's block, and its tag goes there.
  void CarryLineDown(int from);

  bool moved_ = false;
};
