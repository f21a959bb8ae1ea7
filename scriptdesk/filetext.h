// Text from files and from the system as the editor's windows show it and
// write it back. Bytes are decoded through the surrogate escape of the
// platform's codec, so a stray byte that is not UTF-8 is kept; a window
// shows it as its Windows-1252 character. What goes back to a file is the
// shown text mapped back against the text it was shown from, so every
// character the user did not edit gives back the bytes it came from.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

// Bytes as a window shows them.
QString ShownBytes(std::string_view bytes);

// The text a person sees now (`current`), with every character that still
// stands where it stood in the shown form of `original` (a text as OsToWide
// gave it) given back its original code unit: those of the common start and
// of the common end. An unedited text thus gives back `original` exactly;
// whatever was typed in between is the person's own text.
std::u16string KeptText(std::u16string_view original, std::u16string_view current);

// A line of a file as the wizard's memo shows it: ShownText, and besides
// each character the memo's document would take for its own (U+2029 its
// paragraph break, U+2028 its line break within a paragraph, U+FDD0 and
// U+FDD1 its frame marks, U+FEFF which it drops at the start) as a
// private-use stand-in of one unit, so that the memo
// shows the line as one line, whole.
std::u16string MemoShownText(std::u16string_view s);

// A code unit of the memo as written: a stand-in of MemoShownText is the
// character it stands for, wherever it came from (a copy of a line holding
// one is pasted with it); any other unit is itself.
char16_t MemoWrittenUnit(char16_t shown);

// A name of the field list in upper case; a stray byte that is not UTF-8
// stays the byte it is.
std::string UpperBytes(std::string_view bytes);

// The bytes of a value shown from `original` and now reading `current`.
std::string KeptBytes(std::string_view original, const QString& current);

// How many UTF-16 units of `text` the first `bytes` bytes of its encoding
// (WideToOs) cover; past the end every further byte counts as one unit.
int UnitsInBytes(std::u16string_view text, size_t bytes);

// One line of a text file: its text through the surrogate escape and the
// line break that ended it ("\r\n", "\n", "\r", or empty for a last line
// without one).
struct TFileLine {
  std::u16string text;
  std::string ending;
};

// The lines of a file's bytes; a last line break opens no further line.
std::vector<TFileLine> FileLines(std::string_view bytes);
