#include "engine/scanner.h"

#include <cstdlib>

#include "common/files/filesource.h"

void NextChar(TCB& block) {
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
    char c = static_cast<char>(block.ch);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    word += c;
    NextChar(block);
  }
}

std::u16string DecodeSourceText(std::string_view bytes) { return AnsiToWide(bytes); }

// "#" followed by a decimal or "$"-hexadecimal 32-bit number.
static bool ParseCharCode(const std::string& s, int64_t& value) {
  if (s.empty()) return false;
  size_t i = 0;
  int base = 10;
  if (s[0] == '$') {
    base = 16;
    i = 1;
  }
  if (i == s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  // Decimal text must fit a signed 32-bit number; hexadecimal may use all 32 bits.
  if (base == 10 && v > 0x7FFFFFFFull) return false;
  value = static_cast<int64_t>(v);
  return true;
}

// string ::= piece { piece },  piece ::= "'" { char | "''" } "'" | '"' { char | '""' } '"'
//   | "#" code   (char: any byte from the blank up)
bool ReadStringLiteral(TCB& block, std::u16string& text) {
  text.clear();
  std::string bytes;
  for (;;) {
    const uint8_t c = block.ch;
    if (c == '"' || c == '\'') {
      bytes.clear();
      bool good = true;
      for (;;) {
        NextChar(block);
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
      while (block.ch == '$' || (block.ch >= '0' && block.ch <= '9') ||
             (block.ch >= 'a' && block.ch <= 'f') || (block.ch >= 'A' && block.ch <= 'F')) {
        code += static_cast<char>(block.ch);
        NextChar(block);
      }
      int64_t value;
      if (!ParseCharCode(code, value)) return false;
      text += static_cast<char16_t>(value & 0xFFFF);
    } else {
      return true;
    }
  }
}

int32_t AddNode(PProgram& program, TNodeOp opcode, PProgram child, int32_t operand, int32_t line) {
  program->push_back(TProgramNode{opcode, operand, child, line});
  return static_cast<int32_t>(program->size() - 1);
}
