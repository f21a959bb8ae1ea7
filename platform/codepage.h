// The process's ANSI code page. On Windows set to the UTF-8 code page, 8-bit
// text is UTF-8; text that arrives as 8 bits but is not valid UTF-8 (older
// control files, files written by other programs) is read as Windows-1252.
// All 8-bit <-> UTF-16 conversion of the system goes through this one codec,
// so the fall-back is applied the same way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest short string of the system: a length byte and at most 255 bytes.
inline constexpr size_t kMaxShortString = 255;

// 8-bit text to UTF-16. The decision is made for the whole text, never per
// character: when all of s is valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) it is decoded as UTF-8; otherwise every byte of s is
// read as Windows-1252 (the five bytes that code page leaves undefined, 0x81,
// 0x8D, 0x8F, 0x90 and 0x9D, become the C1 controls of the same value).
// Mixing the two within one text would turn a stray Windows-1252 byte next to
// a UTF-8 sequence into a different character depending on its neighbours.
std::u16string AnsiToWide(std::string_view s);

// UTF-16 to UTF-8, for text that leaves the process to be shown or kept as
// text (host, dialogs, messages): an escaped stray byte (U+DC80..U+DCFF, see
// OsToWide) becomes its Windows-1252 character as ShownText gives it; any
// other unpaired surrogate becomes U+FFFD.
std::string WideToAnsi(std::u16string_view s);

// Text from the operating system (arguments, file names, environment values)
// to UTF-16. A name is whatever bytes it is, so nothing may be lost or
// guessed here: valid UTF-8 sequences are decoded, and every other byte b
// (0x80..0xFF: a lone continuation byte, a lead byte without its sequence, an
// overlong form, an encoded surrogate, a value above U+10FFFF) becomes the
// lone low surrogate U+DC00 + b, a code point no decoded text can hold.
std::u16string OsToWide(std::string_view s);

// UTF-16 to bytes for the operating system: OsToWide's inverse, so that a
// name that came from the system reaches the same file. UTF-8, except that a
// lone U+DC80..U+DCFF becomes the byte it stands for; any other unpaired
// surrogate becomes U+FFFD.
std::string WideToOs(std::u16string_view s);

// Text that came through OsToWide, as a person should see it (pages, windows,
// host text): each escaped stray byte U+DC80..U+DCFF becomes its Windows-1252
// character, the fall-back the system has always had for 8-bit text. Only for
// showing: written back, the result would no longer give the original bytes.
std::u16string ShownText(std::u16string_view s);

// Text in the Windows code page `codePage` as UTF-8, the process's ANSI
// code page: 65001 stands as it is; 437 and 1252 are read by the system's
// own tables, every other code page through the C library's converter under
// its Windows number. A byte that is no character of its code page becomes
// U+FFFD (in 65001, one for each maximal subpart of a broken sequence); a
// code page the converter does not know is read as Windows-1252.
std::string CodePageToAnsi(uint32_t codePage, std::string_view bytes);

// s cut to at most max bytes. A UTF-8 sequence that the cut would split is
// dropped whole, so the result never ends in a broken character. Bytes that
// do not form a UTF-8 sequence (Windows-1252 text) are cut at max exactly.
std::string CutShort(std::string_view s, size_t max = kMaxShortString);

// True when s is entirely valid UTF-8 (the rule AnsiToWide decides by).
bool IsValidUtf8(std::string_view s);
