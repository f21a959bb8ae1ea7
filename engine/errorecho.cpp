#include "engine/errorecho.h"

#include "common/files/filesource.h"
#include "engine/scanner.h"

std::string CompileErrorEcho(TCB& block, TFileSource& reader, size_t maxLength) {
  const int32_t errorLine = block.line;
  const int32_t stop = reader.position;
  // A source that cannot go back keeps the place the compiler left, which
  // names the right line at least, and shows no source.
  if (!reader.GotoByte(0)) return {};
  block.line = 1;
  block.column = 1;
  std::string echo;
  do {
    if (reader.Eof()) break;
    const uint8_t b = reader.ReadByte();
    if (b == chLineFeed) {
      ++block.line;
      block.column = 1;
    } else if (b == chReturn) {
      block.column = 1;
    } else {
      ++block.column;
    }
    if (block.line >= errorLine - kEchoLinesBefore && block.line <= errorLine && echo.size() < maxLength)
      echo += static_cast<char>(b);
  } while (reader.position < stop - 1);
  return echo;
}
