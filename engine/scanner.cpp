/*
 * Reads the script a byte at a time into the block's ch through its reader, counting line and
 * column, and builds words and string literals on top of NextChar. Each reader leaves ch on the
 * first byte after what it took, so the compiler goes on from there. AddNode appends compiled
 * nodes and hands back their index.
 */
#include "engine/scanner.h"

#include <cstdlib>

#include "common/files/filesource.h"
#include "common/text/lexical.h"

void NextChar(TCB& block) {
  // A missing reader counts as an ended source. sourceEnded lets AtSourceEnd tell this chEnd from
  // a 0 byte inside the file.
  if (block.reader == nullptr || block.reader->Eof()) {
    block.ch = chEnd;
    block.sourceEnded = true;
  } else {
    block.ch = block.reader->ReadByte();
  }
  if (block.ch == chLineFeed) {
    ++block.line;
    block.column = 1;
  } else if (block.ch == chReturn) {
    block.column = 1;
  } else {
    ++block.column;
  }
}

void SkipBlanks(TCB& block) {
  while (block.ch == chTab || block.ch == chLineFeed || block.ch == chReturn || block.ch == chBlank)
    NextChar(block);
}

static bool IsWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// word ::= { letter | digit | "_" }   (upper-cased; empty when ch starts none)
void ReadWord(TCB& block, std::string& word) {
  word.clear();
  while (IsWordChar(block.ch)) {
    word += AsciiUpper(static_cast<char>(block.ch));
    NextChar(block);
  }
}

std::u16string DecodeSourceText(std::string_view bytes) { return OsToWide(bytes); }

// "#" followed by a decimal or "$"-hexadecimal 32-bit number.
static bool ParseCharCode(const std::string& s, int64_t& value) {
  // Decimal text must fit a signed 32-bit number; hexadecimal may use all 32 bits.
  const bool hex = !s.empty() && s[0] == '$';
  // The '$' is left out of the hex digits: '#$41' parses '41' in base 16.
  const std::optional<uint64_t> v =
      hex ? ParseDigits(std::string_view(s).substr(1), 16, 0xFFFFFFFF) : ParseDigits(s, 10, 0x7FFFFFFF);
  if (!v) return false;
  value = static_cast<int64_t>(*v);
  return true;
}

// string ::= piece { piece },  piece ::= "'" { char | "''" } "'" | '"' { char | '""' } '"'
//   | "#" code   (char: any byte from the blank up)
bool ReadStringLiteral(TCB& block, std::u16string& text) {
  text.clear();
  std::string bytes;
  for (;;) {
    const uint8_t c = block.ch;
    // A piece runs to the next single quote of the kind that opened it; that quote doubled stands
    // for one.
    if (c == '"' || c == '\'') {
      bytes.clear();
      bool good = true;
      for (;;) {
        NextChar(block);
        // A control byte, chEnd included, leaves the piece unclosed: what was read is still
        // appended before the literal fails.
        if (block.ch < chBlank) {
          good = false;
          break;
        }
        if (block.ch == c) {
          NextChar(block);
          if (block.ch == c) {
            bytes += static_cast<char>(c);
            continue;
          }
          break;
        }
        bytes += static_cast<char>(block.ch);
      }
      text += DecodeSourceText(bytes);
      if (!good) return false;
    } else if (c == '#') {
      NextChar(block);
      std::string code;
      while (block.ch == '$' || IsHexDigit(block.ch)) {
        code += static_cast<char>(block.ch);
        NextChar(block);
      }
      int64_t value;
      if (!ParseCharCode(code, value)) return false;
      // Only the low 16 bits are kept: '#$10041' gives 0x0041.
      text += static_cast<char16_t>(value & 0xFFFF);
    } else {
      // Any other byte, a blank included, ends the literal, so pieces and codes join only when
      // they touch, as in 'a'#10'b'.
      return true;
    }
  }
}

int32_t AddNode(PProgram& program, TNodeOp opcode, PProgram child, int32_t operand, int32_t line) {
  program->push_back(TProgramNode{opcode, operand, child, line});
  return static_cast<int32_t>(program->size() - 1);
}
