// The control file behind the wizard's memo: the file as it was read, line
// by line, and what to write for the lines the memo shows now. What to write
// is decided by comparing the two, never by following the memo's edits one
// by one (an undo, a drag or a merged step would have to be matched to what
// it undoes): every line the memo shows as a line of the file is written as
// that line's bytes with its own line break, wherever it now stands; in a
// changed line, what still matches the line it came from keeps its bytes;
// only text that matches nothing in the file is new.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One line as written.
struct TMemoLine {
  // The line's code units: as read through the surrogate escape where they
  // came from the file (a stray byte as its escape), new text otherwise.
  std::u16string source;
  // The line break it was read with ("" for a file's last line without
  // one); unused for a new break.
  std::string ending;
  // A break that matches none of the file's: written as the file's usual one.
  bool newEnding = true;
};

class TMemoText {
 public:
  TMemoText() = default;
  // Its numbers refer to its own lines.
  TMemoText(const TMemoText&) = delete;
  TMemoText& operator=(const TMemoText&) = delete;

  // The separator of lines in a text of the memo's document.
  static constexpr char16_t kSeparator = 0x2029;

  // Starts from a file's bytes (without its byte order mark).
  void Load(std::string_view bytes);
  // Starts from an empty memo, as for a new file.
  void Reset();
  // The lines the wizard puts into the memo itself, with the source of their
  // text (templates carry a file name's or a field name's bytes): a line the
  // memo shows as one of them is written as its source, with a new break.
  void Add(const std::vector<std::u16string>& source);

  // The file's text as the memo shows it on opening: its lines as shown,
  // each followed by kSeparator but the last.
  std::u16string ShownText() const;

  // How many lines the memo may show as lines of the file or of the wizard:
  // the file's first, in order, then those Add put in.
  size_t KnownLines() const { return known_.size(); }

  // What to write for the memo's lines as it shows them now. `tags` (one
  // for each line shown, or none) gives the known line each memo line grew
  // from, -1 for none: a line that still reads as the line it grew from is
  // that line, however many others read alike; the comparison decides the
  // rest. A line `pasted` marks (one flag for each line shown, or none)
  // holds text put back from a copy: unless it still reads as the line it
  // grew from, it is what was copied, never a known line that reads alike.
  std::vector<TMemoLine> Lines(const std::vector<std::u16string>& shown, const std::vector<int>& tags = {},
                               const std::vector<bool>& pasted = {}) const;
  // The bytes OK writes for the memo's lines as it shows them now.
  std::string Bytes(const std::vector<std::u16string>& shown, const std::vector<int>& tags = {}) const;
  // The bytes of `lines` as written.
  std::string Written(const std::vector<TMemoLine>& lines) const;
  // The line break a new line is written with: the one most of the file's
  // lines end in, CR LF where none does or two kinds tie.
  const std::string& UsualEnding() const { return usualEnding_; }

 private:
  // A line the memo may show: one of the file's, or one the wizard put in.
  struct TKnownLine {
    std::u16string source;
    std::u16string shown;
    std::string ending;
    bool newEnding;
  };

  // The known lines that no longer stand where they stood, each followed by
  // kSeparator, as shown and as their source, unit for unit; and how many
  // more units searching them may read.
  struct TLoose {
    std::u16string shown;
    std::u16string source;
    size_t searches = 20'000'000;
  };

  // Memo lines [c, d) that stand where known lines [a, b) stood: what of
  // them matches keeps its source and breaks.
  void Gap(const std::vector<std::u16string>& shown, size_t c, size_t d, size_t a, size_t b, TLoose& loose,
           std::vector<TMemoLine>& lines) const;
  // The source of memo text that matches nothing where it stands.
  static std::u16string Unmatched(std::u16string_view text, TLoose& loose);

  // Numbers the known lines for the comparison: equal text, equal number.
  void NumberKnownLines();

  std::vector<TKnownLine> known_;
  // Each known line's number, the number of each text (a view into
  // known_), and the known lines of each number, in order.
  std::vector<int> knownIds_;
  std::unordered_map<std::u16string_view, int> knownNumbers_;
  std::vector<std::vector<size_t>> knownWhere_;
  // The file ended in a line break (a new file ends in one).
  bool endsWithBreak_ = true;
  std::string usualEnding_ = "\r\n";
};
