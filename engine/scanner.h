// The source scanner: the compiler's view of the script text, one byte at a
// time through the block's reader. State lives in the block (ch, line,
// column); there is no token stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/controlblock.h"

// Source bytes the scanner and the compiler treat on their own in ch.
enum TSourceByte : uint8_t {
  chEnd = 0,          // the end of the source; also a 0 byte inside it (see AtSourceEnd)
  chTab = 9,          // a blank
  chLineFeed = 10,    // ends a line and counts it
  chReturn = 13,      // ends a line without counting it: CR LF counts once
  chBlank = 32,       // a blank; the bytes below it are control characters
  chBomFirst = 0xEF,  // the UTF-8 byte-order mark, only at the very start of the source
  chBomSecond = 0xBB,  // the mark's second byte
  chBomThird = 0xBF,   // the mark's third byte
};

void NextChar(TCB& block);
void SkipBlanks(TCB& block);
// Letters, digits and "_" upper-cased; empty when ch starts no word.
void ReadWord(TCB& block, std::string& word);
// Text of the control file: UTF-8 sequences decoded, every other byte to
// its escape (OsToWide), so that it is written back as the same byte and
// shown as its Windows-1252 character.
std::u16string DecodeSourceText(std::string_view bytes);
// A run of quoted pieces and #codes; false when the literal is bad.
bool ReadStringLiteral(TCB& block, std::u16string& text);
// Appends a node; returns its index.
int32_t AddNode(PProgram& program, TNodeOp opcode, PProgram child, int32_t operand, int32_t line);
// ch is 0 because the source really ended (not a 0 byte inside it).
inline bool AtSourceEnd(const TCB& block) { return block.ch == chEnd && block.sourceEnded; }
