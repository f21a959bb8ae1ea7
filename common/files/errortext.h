// The program folder and the error formatter: an error number and a subject
// (a file name, a routine name) become one line of text. The message library
// beside the program is asked first; the built-in English texts are the
// complete fall-back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The message library, looked up only in the program folder by this name.
// Its two entries are C functions:
//   int CvErrReady(void)  - non-zero when the library can give messages;
//   void CvErrMessage(int32_t number, const unsigned char* subject,
//                     uint16_t flag, unsigned char* text)
// subject and text are short strings (a length byte, then up to 255 bytes);
// text is a 256-byte buffer that holds the library's own path on entry and
// that the library overwrites with the message, or with an empty string.
inline constexpr char kMessageLibraryName[] = "CVERR32.so";
inline constexpr char kMessageLibraryReady[] = "CvErrReady";
inline constexpr char kMessageLibraryMessage[] = "CvErrMessage";
using TCvErrReady = int (*)();
using TCvErrMessage = void (*)(int32_t number, const unsigned char* subject, uint16_t flag,
                               unsigned char* text);

// The running program's folder, ending with its separator; empty when unknown.
std::string ExeFolder();

// One line for the number and subject; FileErrorCode is left as it was.
std::string FormatErrorText(int32_t number, std::string_view subject, uint16_t flag);
// The variant for file errors (flag 1).
std::string FileErrorText(int32_t number, std::string_view subject);

// True when a file or folder of that name exists; false at once for a blank
// name. Otherwise FileErrorCode takes the outcome (2 or 3 when missing).
bool FileExistsShort(std::string_view name);
