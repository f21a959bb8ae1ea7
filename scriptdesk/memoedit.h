// The wizard's memo: a plain text editor that keeps, for each line, the line
// of the file it grew from, and, for text cut or copied from it and put back
// (pasted or dragged), the bytes that text was read from and the line break
// of each line it held.
#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <string>
#include <vector>

#include "scriptdesk/memotext.h"

class TMemoEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

  // The known line (TMemoText's number) a block grew from, -1 for none. Qt
  // keeps it with the block through typing, a split (the upper part keeps
  // it) and a join (the block that stays keeps it); a block made anew, or
  // put back by an undo, has none.
  static int LineOf(const QTextBlock& block);
  static void SetLineOf(QTextBlock block, int line);

  // What OK would write for the memo's lines as they stand (one for each
  // block); set by the wizard, used for what is cut, copied or dragged.
  std::function<std::vector<TMemoLine>()> linesWritten;

  // Which blocks hold text put back from a copy of the memo's own: such a
  // line is what was copied, never a line of the file that reads alike.
  std::vector<bool> PastedLines() const;
  // Gives `lines` (one for each block) what text put back from a copy
  // carries: a character the unit it was copied as, wherever it is put, and
  // a line break the break it was copied with.
  void KeepPasted(std::vector<TMemoLine>& lines) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // After text with a break was put in at `from`, the start of a line: the
  // line's text now stands in the cursor's block, and its tag goes there.
  void CarryLineDown(int from);
  // The cursor's format for text of the person's own: without what a
  // character or break put back from a copy carries.
  void TypeAsOwn();

  bool pasted_ = false;
};
