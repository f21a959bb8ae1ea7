// The control file behind the wizard's memo, line by line: what each line
// was read as, kept through the edits the memo reports, so that OK writes
// every line the user did not touch as the bytes it was read from, with its
// own line break, and of an edited line gives back every character that came
// from the file as its bytes; only typed text is new.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// One line of the memo.
struct TMemoLine {
  // The line's code units: as read through the surrogate escape where they
  // came from the file (a stray byte as its escape), as typed elsewhere.
  std::u16string source;
  // The line break it was read with ("" for a file's last line without
  // one); unused for a break the user made.
  std::string ending;
  // A break the user made: written as the file's usual one.
  bool newEnding = true;
};

class TMemoText {
 public:
  // The separator of lines in a text of the memo's document.
  static constexpr char16_t kSeparator = 0x2029;

  // Starts from a file's bytes (without its byte order mark).
  void Load(std::string_view bytes);
  // Starts from an empty memo, as for a new file.
  void Reset();

  const std::vector<TMemoLine>& Lines() const { return lines_; }
  // Line `line` as the memo shows it.
  std::u16string Shown(size_t line) const;
  // The memo's whole text as its document holds it: the lines as shown,
  // each followed by kSeparator but the last.
  std::u16string ShownText() const;

  // An edit as the memo's document reports it: at `position` (a line break
  // counts as one unit) `removed` units gave way to `added` (as shown, lines
  // separated by kSeparator or "\n"). A range past the end is cut at it.
  void Replace(size_t position, size_t removed, std::u16string_view added);
  // The same with the source of the text put in given (templates carry a
  // file name's or a field name's bytes), one entry per line: the first
  // continues the line at `position`, the last runs on into what follows.
  void ReplaceLines(size_t position, size_t removed, const std::vector<std::u16string>& added);
  // Line `line` is now `shown` in the memo where the two went apart: what
  // still stands where it stood keeps its source.
  void Adopt(size_t line, std::u16string_view shown);
  // The memo has `count` lines: any more are dropped, missing ones added.
  void Resize(size_t count);

  // The bytes OK writes.
  std::string Bytes() const;
  // The line break a line the user made is written with: the one most of
  // the file's lines end in, CR LF where none does or two kinds tie.
  const std::string& UsualEnding() const { return usualEnding_; }

 private:
  // Text an edit took away: where, as shown, its source line by line, and
  // the breaks of the lines it ended.
  struct TRemoved {
    size_t position;
    std::u16string shown;
    std::vector<std::u16string> source;
    std::vector<TMemoLine> breaks;
  };
  // How many removals are remembered for an undo or a paste.
  static constexpr size_t kRemembered = 64;

  void Edit(size_t position, size_t removed, const std::vector<std::u16string>& added,
            const std::vector<TMemoLine>* breaks);
  // Remembers lines l1 (from column c1) to l2 (up to column c2) as taken
  // away at `position`; line `keeps` keeps its break.
  void Remember(size_t position, size_t l1, size_t c1, size_t l2, size_t c2, size_t keeps);

  std::vector<TMemoLine> lines_{TMemoLine{}};
  std::deque<TRemoved> removed_;
  std::string usualEnding_ = "\r\n";
};
