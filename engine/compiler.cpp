#include "engine/compiler.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/files/filesource.h"
#include "common/text/lexical.h"
#include "engine/builtintable.h"
#include "engine/executor.h"
#include "engine/generalformat.h"
#include "engine/scanner.h"

namespace {

// ORDER: kTerminatorNames.
enum TTerminator {
  tProgram, tBegin, tIf, tThen, tElse, tCase, tSelector, tRepeat, tUntil, tWhile,
  tFor, tTo, tDo, tParen, tAssign, tFunction, tParameter, tOther,
};

constexpr std::string_view kTerminatorNames[] = {
    "PROGRAM", "BEGIN", "IF",     "THEN", "ELSE", "CASE", "SELECTOR", "REPEAT", "UNTIL",
    "WHILE",   "FOR",   "TO",     "DO",   "(",    ":=",   "FUNCTION", "PARAMETER",
};

TTerminator TerminatorOf(std::string_view word) {
  for (size_t i = 0; i < std::size(kTerminatorNames); ++i)
    if (kTerminatorNames[i] == word) return static_cast<TTerminator>(i);
  return tOther;
}

// Markers the compiler writes into ch in place of the character after a
// keyword (or of a "("), for the enclosing block to act on. The same bytes in
// the source act as these markers.
enum TMarker : uint8_t {
  mkThen = 1,       // THEN ended an IF condition: the THEN branch follows
  mkElse = 2,       // ELSE ended a block: the ELSE branch follows
  mkEnd = 3,        // END ended a block other than the BEGIN block it closes
  mkUntil = 4,      // UNTIL ended a REPEAT body: the condition follows
  mkDo = 5,         // DO ended a WHILE condition or a FOR bound: the body follows
  mkArguments = 6,  // the "(" after a function's name: the argument list follows
  mkTo = 7,         // TO ended a FOR's start value: the bound follows
  mkHeader = 8,     // the "(" after FUNCTION NAME: the function's header follows
  mkNot = 172,      // the word NOT: a relational operator of its own
  mkAnd = static_cast<uint8_t>(TOperator::opAnd),  // the word AND: its operator's character
  mkOr = static_cast<uint8_t>(TOperator::opOr),    // the word OR: its operator's character
  mkMod = static_cast<uint8_t>(TOperator::opMod),  // the word MOD: its operator's character
};

inline bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Reads "digits with at most one point" as a real number.
bool ReadReal(std::string_view text, double& value) {
  if (text.empty() || text.find('.') != text.rfind('.')) return false;
  bool digit = false;
  for (char c : text)
    if (IsAsciiDigit(static_cast<uint8_t>(c))) digit = true;
  if (!digit) return false;
  value = DecimalToDouble(text);
  return true;
}

bool ReadInt64(std::string_view text, int64_t& value) {
  const std::optional<uint64_t> v = ParseDigits(text, 10, INT64_MAX);
  if (!v) return false;
  value = static_cast<int64_t>(*v);
  return true;
}

// A list element read as a number: optional blanks and sign, digits with an
// optional point, an optional exponent.
bool ReadFloatText(std::string_view s, double& value) {
  s = TrimControls(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsAsciiDigit(static_cast<uint8_t>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsAsciiDigit(static_cast<uint8_t>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && IsAsciiDigit(static_cast<uint8_t>(s[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != s.size()) return false;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  value = DecimalToDouble(s);
  return true;
}

// One CompileBlock call.
class TBlockCompiler {
 public:
  TBlockCompiler(TCB& cb, TTerminator term, std::string_view prefix)
      : cb_(cb), term_(term), prefix_(prefix), program_(new TProgram) {}

  PProgram Run();

 private:
  bool Failed() const { return !cb_.errorText.empty(); }
  void Error(std::string_view text) { RaiseError(cb_, text); }
  int32_t Add(TNodeOp op, PProgram child, int32_t operand) {
    return AddNode(program_, op, child, operand, cb_.line);
  }
  void AddNumber(TNodeOp op, int64_t value) {
    if (op == opInteger && value >= INT32_MIN && value <= INT32_MAX) {
      Add(op, nullptr, static_cast<int32_t>(value));
      return;
    }
    cb_.numbers.push_back(value);
    (*program_)[Add(op, nullptr, static_cast<int32_t>(cb_.numbers.size() - 1))].pooled = 1;
  }
  PProgram Sub(TTerminator term) { return CompileBlock(cb_, kTerminatorNames[term], prefix_); }
  TValue Check(PProgram& block, std::string_view prefix) {
    TValue r;
    if (!Failed()) Execute(block, cb_, emCheck, prefix, r);
    return r;
  }
  TValue CheckLast(std::string_view prefix) { return Check(program_->back().child, prefix); }
  void StatementDone() {
    statementStart_ = program_->size();
    statementCheck_.Restart(statementStart_);
  }

  void Step();
  void Word();
  void Keyword(int32_t symbol, const std::string& word);
  void Call(int32_t id);
  void Arguments();
  void Number();
  void HexNumber();
  void String();
  void ListConstant();
  void Operator();
  void Relational();
  void Assignment();
  void Function();
  void Header();
  void CaseBranches(TValueKind selector);
  void Conditional(TTerminator sub, TNodeOp op, const char* notAllowed);
  int32_t NewSymbol(const std::string& name, TValueKind kind);
  bool TypeWord(TValueKind& kind);

  TCB& cb_;
  const TTerminator term_;
  const std::string prefix_;
  PProgram program_;
  bool ended_ = false;
  size_t statementStart_ = 0;  // where the statement being compiled began
  TStatementCheck statementCheck_;  // the check of that statement at its calls so far
};

// block ::= { element } block-end   (the end its terminator word sets: END, a marker, ";",
//   ")", "," or the end of the input)
PProgram TBlockCompiler::Run() {
  while (!Failed() && !ended_) Step();
  if (term_ == tProgram) {
    if (!Failed() && cb_.ch != chEnd && prefix_.empty()) Error("Element is not allowed here");
    cb_.values[symPass].number = 1;
  }
  return program_;
}

// element ::= word | number | "$" hex | string | list | "(" block ")" | "{" comment "}" | ":="
//   assignment | operator | relation | ";" | "," | what a marker opens (branch, body, bound, ...)
void TBlockCompiler::Step() {
  SkipBlanks(cb_);
  const uint8_t c = cb_.ch;
  switch (c) {
    case chBomFirst:
      if (cb_.reader && cb_.reader->position == 1) {
        NextChar(cb_);
        bool good = cb_.ch == chBomSecond;
        if (good) {
          NextChar(cb_);
          good = cb_.ch == chBomThird;
        }
        if (!good) {
          Error("Byte Order Mark not UTF8");
          ended_ = true;
          return;
        }
        NextChar(cb_);
      } else {
        Error("Character #$EF not allowed here");
        ended_ = true;
      }
      return;
    case chEnd:
      if (!cb_.sourceEnded) {
        // A 0 byte inside the file is not its end: silently stopping there
        // would drop the rest of the script.
        Error("Character #$00 not allowed here");
      } else if (term_ == tProgram) {
        if (program_->empty()) Error("Program contained no executable code");
      } else {
        Error("Unexpected end of file processing " + Quoted(kTerminatorNames[term_]));
      }
      ended_ = true;
      return;
    case mkUntil: {
      NextChar(cb_);
      Add(opUntil, Sub(tUntil), 0);
      const TValue r = CheckLast("");
      if (!Failed() && r.kind != vkBoolean) Error("Could not evaluate UNTIL conditional expression");
      NextChar(cb_);
      StatementDone();
      return;
    }
    case mkEnd:
      if (term_ == tSelector || term_ == tBegin) {
        NextChar(cb_);
        ended_ = true;
      } else {
        Error("END does not follow BEGIN STATEMENT");
      }
      return;
    case mkElse:
      if (term_ == tThen) {
        ended_ = true;
        return;
      }
      NextChar(cb_);
      Add(opElse, Sub(tElse), 0);
      CheckLast("");
      StatementDone();
      return;
    case mkDo:
      NextChar(cb_);
      Add(opDo, Sub(tDo), 0);
      CheckLast("");
      StatementDone();
      return;
    case mkHeader: Header(); return;
    case mkTo: {
      NextChar(cb_);
      const int32_t to = Add(opTo, Sub(tTo), 0);
      const TValue r = CheckLast(prefix_);
      (*program_)[to].operand = RoundToInt32(r.number);
      if (r.kind == vkNumber) ended_ = true;
      else if (!Failed()) Error("Integer expression expected");
      return;
    }
    case mkThen:
      NextChar(cb_);
      Add(opThen, Sub(tThen), 0);
      CheckLast("");
      StatementDone();
      return;
    case mkArguments: Arguments(); return;
    case '{':
      do NextChar(cb_);
      while (cb_.ch != '}' && !AtSourceEnd(cb_));
      if (cb_.ch == '}') NextChar(cb_);
      else Error("Comment \"}\" missing");
      return;
    case '(':
      NextChar(cb_);
      Add(opNested, Sub(tParen), 0);
      return;
    case ')':
      if (term_ == tParameter) {
        ended_ = true;
      } else if (term_ == tParen) {
        NextChar(cb_);
        ended_ = true;
      } else {
        Error("No matching opening bracket");
      }
      return;
    case '$': HexNumber(); return;
    case '"':
    case '\'':
    case '#': String(); return;
    case '[': ListConstant(); return;
    case ':': Assignment(); return;
    case CharOf(TOperator::opOr):
    case CharOf(TOperator::opMod):
    case CharOf(TOperator::opAnd):
    case CharOf(TOperator::opMultiply):
    case CharOf(TOperator::opAdd):
    case CharOf(TOperator::opSubtract):
    case CharOf(TOperator::opDivide): Operator(); return;
    case '<':
    case '=':
    case '>':
    case mkNot: Relational(); return;
    case ';':
      switch (term_) {
        case tAssign: case tElse: case tThen: case tUntil: case tFunction: case tSelector: case tDo:
          ended_ = true;
          break;
        default:
          NextChar(cb_);
          StatementDone();
          break;
      }
      return;
    case ',':
      if (term_ == tParameter) ended_ = true;
      else Error("Parameter list not allowed here (function undefined)");
      return;
    default: break;
  }
  if (IsLetter(c)) Word();
  else if (IsAsciiDigit(c) || c == '.') Number();
  else Error("Unexpected (unparsed) character " + Quoted(std::string(1, static_cast<char>(c))));
}

// ---- words -----------------------------------------------------------------------

int32_t TBlockCompiler::NewSymbol(const std::string& name, TValueKind kind) {
  const int32_t i = cb_.symbols.Add(name, 0);
  cb_.values.resize(cb_.symbols.Count());
  cb_.values[i].kind = kind;
  if (kind == vkList) cb_.values[i].listIndex = NoListYet;
  return i;
}

// word ::= keyword | variable | call | NOT | AND | OR | MOD | new-name   (only before ":=")
void TBlockCompiler::Word() {
  std::string word;
  ReadWord(cb_, word);
  int32_t symbol = prefix_.empty() ? -1 : cb_.symbols.IndexOf(prefix_ + word);
  if (symbol < 0) symbol = cb_.symbols.IndexOf(word);
  if (symbol >= 0) {
    if (cb_.symbols.Code(symbol) != 0) Keyword(symbol, word);
    else Add(opIdentifier, nullptr, symbol);
    return;
  }
  const int32_t id = FindFunction(cb_, word);
  if (id >= 0) {
    Call(id);
    return;
  }
  // The operator words become their operator characters; the character
  // after the word gives way to them.
  if (word == "NOT") cb_.ch = mkNot;
  else if (word == "AND") cb_.ch = mkAnd;
  else if (word == "OR") cb_.ch = mkOr;
  else if (word == "MOD") cb_.ch = mkMod;
  if (word == "NOT" || word == "AND" || word == "OR" || word == "MOD") return;
  Add(opIdentifier, nullptr, NewSymbol(prefix_ + word, vkNone));
  SkipBlanks(cb_);
  if (cb_.ch != ':') Error("Undefined symbol " + Quoted(word));
}

// condition ::= IF expression THEN ... | WHILE expression DO ...   (a BOOLEAN expression)
void TBlockCompiler::Conditional(TTerminator sub, TNodeOp op, const char* notAllowed) {
  if (term_ == tAssign) {
    Error(notAllowed);
    return;
  }
  Add(op, Sub(sub), 0);
  const TValue r = CheckLast("");
  if (!Failed() && r.kind != vkBoolean) Error("Could not evaluate conditional expression");
}

// stmt ::= IF e THEN stmt [ELSE stmt] | WHILE e DO stmt | FOR name := e TO e DO stmt | CASE e OF
//   branches | REPEAT block UNTIL e | (BEGIN|FIRST) block END | function | BREAK | EXIT | _DEBUG
void TBlockCompiler::Keyword(int32_t symbol, const std::string& word) {
  switch (cb_.symbols.Code(symbol)) {
    case opMarkerDebug: cb_.debugOn = true; return;
    case opIf: Conditional(tIf, opIf, "IF not permitted in assignment expression"); return;
    case opWhile: Conditional(tWhile, opWhile, "WHILE not permitted in assignment expression"); return;
    case opThen:
      if (term_ == tIf) cb_.ch = mkThen;
      else Error("THEN must follow IF");
      ended_ = true;
      return;
    case opElse:
      cb_.ch = mkElse;
      ended_ = true;
      return;
    case opCase: {
      Add(opCase, Sub(tCase), 0);
      if (Failed()) return;
      const TValue r = CheckLast("");
      CaseBranches(r.kind);
      StatementDone();
      return;
    }
    case opOf:
      if (term_ == tCase) ended_ = true;
      else Error("\"OF\" not allowed here");
      return;
    case opRepeat:
      Add(opRepeat, Sub(tRepeat), 0);
      CheckLast("");
      return;
    case opUntil:
      if (term_ == tRepeat) {
        cb_.ch = mkUntil;
        ended_ = true;
      } else if (term_ == tAssign) {
        Error("Found \"UNTIL\" when expecting \";\"");
      } else if (term_ == tParameter) {
        Error("Found \"UNTIL\" when expecting function parameter");
      } else {
        Error("UNTIL must follow REPEAT statement");
      }
      return;
    case opFor: {
      if (term_ == tAssign) {
        Error("FOR not permitted in assignment expression");
        return;
      }
      Add(opFor, Sub(tFor), 0);
      const TValue r = CheckLast("");
      if (!Failed() && r.kind != vkNumber) Error("Error in FOR loop control variable");
      return;
    }
    case opTo:
      if (term_ == tAssign) {
        cb_.ch = mkTo;
        ended_ = true;
      } else {
        Error("Assignment missing in FOR loop");
      }
      return;
    case opDo:
      if (term_ == tWhile || term_ == tTo) {
        cb_.ch = mkDo;
        ended_ = true;
      } else {
        Error("\"DO\" not expected here");
      }
      return;
    case opFirst: {
      const int32_t node = Add(opFirst, Sub(tBegin), 0);
      if (node != 0) {
        Error("ONCE block not allowed here");
        ended_ = true;
        return;
      }
      CheckLast(prefix_);
      StatementDone();
      if (!prefix_.empty()) ended_ = true;
      return;
    }
    case opBegin:
      Add(opBegin, Sub(tBegin), 0);
      CheckLast(prefix_);
      StatementDone();
      if (!prefix_.empty()) ended_ = true;
      return;
    case opEnd:
      if (term_ != tBegin) cb_.ch = mkEnd;
      ended_ = true;
      return;
    case opFunction: Function(); return;
    case opBreak:
    case opExit:
      Add(static_cast<TNodeOp>(cb_.symbols.Code(symbol)), nullptr, symbol);
      StatementDone();
      return;
    default: Error("INTERNAL ERROR uparsed keyword " + word); return;
  }
}

// ---- calls -----------------------------------------------------------------------

// call ::= function-name [ "(" arguments ]
void TBlockCompiler::Call(int32_t id) {
  SkipBlanks(cb_);
  PProgram args = nullptr;
  if (cb_.ch == '(') {
    cb_.ch = mkArguments;
    args = Sub(tFunction);
  }
  Add(opCall, args, id);
  if (Failed()) return;
  // The call's arguments are checked by running the statement it stands in
  // (running the whole block again at every call would make compiling a long
  // script quadratic). What the statement's earlier calls checked is not run
  // again, or a long chain of calls (A AND B AND ...) would be quadratic too.
  TValue ignored;
  statementCheck_.Continue(program_, cb_, prefix_, ignored);
}

// arguments ::= [ expression { "," expression } ] ")"   (after the "(" marker)
void TBlockCompiler::Arguments() {
  int64_t k = 1;
  for (;;) {
    NextChar(cb_);
    SkipBlanks(cb_);
    if (cb_.ch != ')') Add(opParameter, Sub(tParameter), k);
    if (cb_.ch == ')' || Failed() || AtSourceEnd(cb_)) break;
    ++k;
  }
  if (!Failed()) {
    if (cb_.ch == ')') NextChar(cb_);
    else Error("Unexpected end of file processing " + Quoted(kTerminatorNames[tParameter]));
    ended_ = true;
  }
}

// ---- operands --------------------------------------------------------------------

// number ::= digit-or-point { digit-or-point }   (a 64-bit integer, else a real with one point)
void TBlockCompiler::Number() {
  std::string text;
  while (IsAsciiDigit(cb_.ch) || cb_.ch == '.') {
    text += static_cast<char>(cb_.ch);
    NextChar(cb_);
  }
  SkipBlanks(cb_);
  int64_t i;
  double d;
  if (ReadInt64(text, i)) {
    AddNumber(opInteger, i);
  } else if (ReadReal(text, d)) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    AddNumber(opReal, bits);
  } else {
    Error("Bad number format");
  }
}

// hex-number ::= "$" hex-digit { hex-digit }   (one to sixteen digits)
void TBlockCompiler::HexNumber() {
  std::string text;
  while (cb_.ch == '$' || IsHexDigit(cb_.ch)) {
    text += static_cast<char>(cb_.ch);
    NextChar(cb_);
  }
  SkipBlanks(cb_);
  // "$" and one to sixteen hexadecimal digits.
  const std::optional<uint64_t> v = text.size() >= 2 && text.size() <= 17
                                        ? ParseDigits(std::string_view(text).substr(1), 16)
                                        : std::nullopt;
  if (!v) {
    Error("Bad number format");
    return;
  }
  AddNumber(opInteger, static_cast<int64_t>(*v));
}

// string ::= piece { piece },  piece ::= "'" text "'" | '"' text '"' | "#" code
void TBlockCompiler::String() {
  std::u16string text;
  if (!ReadStringLiteral(cb_, text)) {
    Error("Error in string");
    return;
  }
  SkipBlanks(cb_);
  Add(opString, nullptr, AddStringConstant(cb_, text));
}

// list ::= "[" { element [","] } "]",  element ::= "%" rest-of-line | string | bare-text
void TBlockCompiler::ListConstant() {
  NextChar(cb_);
  SkipBlanks(cb_);
  const size_t index = cb_.lists.size();
  if (index >= 32767) {
    Error("Too many lists");
    return;
  }
  cb_.lists.emplace_back();
  auto append = [this, index](TValue v) { cb_.lists[index].push_back(std::move(v)); };
  while (cb_.ch != ']' && !AtSourceEnd(cb_)) {
    SkipBlanks(cb_);
    if (cb_.ch == ']' || AtSourceEnd(cb_)) break;
    if (cb_.ch == chEnd) {
      Error("Character #$00 not allowed here");
      return;
    }
    const uint8_t c = cb_.ch;
    if (c == '%') {
      std::string bytes;
      NextChar(cb_);
      while (cb_.ch != chLineFeed && cb_.ch != chReturn && !AtSourceEnd(cb_)) {
        bytes += static_cast<char>(cb_.ch);
        NextChar(cb_);
      }
      const std::string_view t = TrimControls(bytes);
      double d;
      TValue v = TValue::String(TText(DecodeSourceText(t)));
      v.number = ReadFloatText(t, d) ? d : -1;
      append(std::move(v));
    } else if (c == '"' || c == '\'' || c == '#') {
      std::u16string text;
      if (!ReadStringLiteral(cb_, text)) {
        Error("Error in LIST string constant");
        return;
      }
      double d;
      TValue v = TValue::String(TText(text));
      v.number = ReadFloatText(WideToAnsi(text), d) ? d : -1;
      append(std::move(v));
    } else {
      std::string bytes;
      while (cb_.ch != chLineFeed && cb_.ch != chReturn && cb_.ch != ',' && cb_.ch != ']' &&
             !AtSourceEnd(cb_)) {
        bytes += static_cast<char>(cb_.ch);
        NextChar(cb_);
      }
      const std::string_view t = TrimControls(bytes);
      double d;
      if (ReadFloatText(t, d)) {
        append(TValue::Number(d));
      } else {
        TValue v = TValue::String(TText(DecodeSourceText(t)));
        v.number = -1;
        append(std::move(v));
      }
    }
    SkipBlanks(cb_);
    if (cb_.ch == ',') NextChar(cb_);
  }
  if (Failed()) return;
  NextChar(cb_);
  Add(opListConst, nullptr, static_cast<int32_t>(index));
}

// operator ::= "+" | "-" | "*" | "/" | AND | OR | MOD   (right before a "/": a "//" comment)
void TBlockCompiler::Operator() {
  const auto op = static_cast<TOperator>(cb_.ch);
  NextChar(cb_);
  if (cb_.ch == '/') {
    while (cb_.ch != chLineFeed && cb_.ch != chReturn && !AtSourceEnd(cb_)) NextChar(cb_);
    return;
  }
  Add(opArithmetic, nullptr, OperandOf(op));
}

// relation ::= ">" | "<" | "<>" | ">=" | "<=" | "=" | NOT
void TBlockCompiler::Relational() {
  std::string run;
  while (cb_.ch == '<' || cb_.ch == '=' || cb_.ch == '>' || cb_.ch == mkNot) {
    run += static_cast<char>(cb_.ch);
    NextChar(cb_);
  }
  static constexpr char kNot[] = {static_cast<char>(mkNot), '\0'};
  static constexpr struct {
    std::string_view run;
    TComparison comparison;
  } kComparisons[] = {
      {">", TComparison::cmpGreater},    {"<", TComparison::cmpLess},
      {"<>", TComparison::cmpNotEqual},  {">=", TComparison::cmpGreaterEqual},
      {"<=", TComparison::cmpLessEqual}, {"=", TComparison::cmpEqual},
      {kNot, TComparison::cmpNot},
  };
  for (const auto& c : kComparisons) {
    if (run == c.run) {
      Add(opRelational, nullptr, OperandOf(c.comparison));
      return;
    }
  }
  Error("Unrecognised conditional operator");
}

// ---- assignment ------------------------------------------------------------------

// assignment ::= name ":=" expression   (the name's node is the block's last)
void TBlockCompiler::Assignment() {
  NextChar(cb_);
  if (cb_.ch != '=') {
    Error("\":\" not allowed here");
    return;
  }
  NextChar(cb_);
  if (LastOpcode(program_) != opIdentifier) {
    Error("Statement expected but \":=\" found");
    return;
  }
  const int64_t target = program_->back().operand;
  Add(opAssign, Sub(tAssign), 0);
  if (Failed()) return;
  cb_.listDepth = 0;
  TValue r = CheckLast("");
  if (Failed()) return;
  TValue& slot = cb_.values[target];
  if (slot.kind != r.kind && slot.kind != vkNone) {
    Error(cb_.symbols.Name(static_cast<int32_t>(target)) + " re-declared as different type");
    return;
  }
  if (r.kind == vkList) r.listIndex = NoListYet;
  slot = std::move(r);
  StatementDone();
}

// ---- CASE ------------------------------------------------------------------------

// branches ::= { label ":" statement ";" | ELSE statement ";" } END,  label ::= string | integer
void TBlockCompiler::CaseBranches(TValueKind selector) {
  auto branch = [this](int64_t label) {
    Add(opCaseBranch, Sub(tSelector), label);
    NextChar(cb_);
  };
  auto labelEnd = [this]() {
    SkipBlanks(cb_);
    if (cb_.ch != ':') {
      Error("CASE label expected here");
      return false;
    }
    NextChar(cb_);
    return true;
  };
  while (!Failed()) {
    SkipBlanks(cb_);
    const uint8_t c = cb_.ch;
    if (c == '"' || c == '\'' || c == '#') {
      std::u16string text;
      if (!ReadStringLiteral(cb_, text)) {
        Error("Error in string");
        return;
      }
      if (selector != vkString) {
        Error("CASE label type mismatch");
        return;
      }
      if (!labelEnd()) return;
      cb_.caseLabels.push_back(TValue::String(TText(text)));
      branch(static_cast<int64_t>(cb_.caseLabels.size() - 1));
    } else if (IsAsciiDigit(c) || c == '.') {
      std::string text;
      while (IsAsciiDigit(cb_.ch) || cb_.ch == '.') {
        text += static_cast<char>(cb_.ch);
        NextChar(cb_);
      }
      if (selector != vkNumber) {
        Error("CASE label type mismatch");
        return;
      }
      int64_t value;
      if (!ReadInt64(text, value) || value > INT32_MAX) {
        Error("Bad number format");
        return;
      }
      if (!labelEnd()) return;
      cb_.caseLabels.push_back(TValue::Number(static_cast<double>(value)));
      branch(static_cast<int64_t>(cb_.caseLabels.size() - 1));
    } else if (IsLetter(c)) {
      std::string word;
      ReadWord(cb_, word);
      if (word == "ELSE") branch(-1);
      else if (word == "END") return;
    } else {
      // Nothing here can start a label: stop instead of looking at it forever.
      Error("CASE label expected here");
      return;
    }
  }
}

// ---- user functions --------------------------------------------------------------

// function ::= FUNCTION name "(" header   (the header opens the function's own block)
void TBlockCompiler::Function() {
  SkipBlanks(cb_);
  std::string name;
  if (IsLetter(cb_.ch)) ReadWord(cb_, name);
  SkipBlanks(cb_);
  const char* message = nullptr;
  std::string taken;
  if (!name.empty() && (cb_.symbols.IndexOf(name) >= 0 || FindFunction(cb_, name) >= 0)) {
    taken = Quoted(name) + " not allowed as function name";
    message = taken.c_str();
  }
  if (name.empty()) message = "Function name missing";
  if (cb_.ch != '(') message = "Parameter list missing";
  if (message) {
    Error(message);
    ended_ = true;
    return;
  }
  cb_.ch = mkHeader;
  const auto index = static_cast<int64_t>(cb_.functions.size());
  cb_.functions.push_back(TFunctionEntry{name});
  PProgram program = CompileBlock(cb_, kTerminatorNames[tProgram], name + ".");
  // The entry named the block while it was compiled; CompileBlock has since
  // sealed it into a new place.
  if (cb_.functions[index].program != nullptr) cb_.functions[index].program = program;
  Add(opFunction, program, index);
  StatementDone();
}

// type ::= STRING | LIST | INTEGER | NUMBER | REAL | BOOLEAN
bool TBlockCompiler::TypeWord(TValueKind& kind) {
  std::string word;
  ReadWord(cb_, word);
  if (word == "STRING") kind = vkString;
  else if (word == "LIST") kind = vkList;
  else if (word == "INTEGER" || word == "NUMBER" || word == "REAL") kind = vkNumber;
  else if (word == "BOOLEAN") kind = vkBoolean;
  else return false;
  return true;
}

// header ::= params ")" ":" type [";"] BEGIN block END   (after the "(" marker),
//   params ::= name { ("," | ";" | ":" type [";"]) name } [ ":" type [";"] ]
void TBlockCompiler::Header() {
  // The header marker is only ever the first thing of a function's own block;
  // the same byte anywhere else in the source is a stray control character.
  if (cb_.functions.empty() || cb_.functions.back().program != nullptr || term_ != tProgram ||
      !program_->empty()) {
    Error("Unexpected (unparsed) character " + Quoted(std::string(1, static_cast<char>(mkHeader))));
    return;
  }
  const size_t fi = cb_.functions.size() - 1;
  cb_.functions[fi].program = program_;
  std::vector<int32_t> pending;
  NextChar(cb_);
  for (;;) {
    SkipBlanks(cb_);
    std::string name;
    if (IsLetter(cb_.ch)) ReadWord(cb_, name);
    SkipBlanks(cb_);
    if (name.empty()) {
      Error("Formal paramater list empty");
      break;
    }
    if (name == "RESULT") {
      Error("\"RESULT\" may not be used as formal parameter identifier name");
      break;
    }
    const int32_t symbol = NewSymbol(prefix_ + name, vkNone);
    Add(opIdentifier, nullptr, symbol);
    pending.push_back(symbol);
    if (cb_.ch == ';' || cb_.ch == ',') {
      NextChar(cb_);
    } else if (cb_.ch == ':') {
      NextChar(cb_);
      SkipBlanks(cb_);
      TValueKind kind;
      if (!TypeWord(kind)) {
        Error("Formal parameter type not specified");
        break;
      }
      for (int32_t s : pending) {
        cb_.values[s].kind = kind;
        // A LIST parameter read before any argument arrives has no list of
        // its own yet; it must not point at someone else's.
        if (kind == vkList) cb_.values[s].listIndex = NoListYet;
      }
      pending.clear();
      SkipBlanks(cb_);
      if (cb_.ch == ';') NextChar(cb_);
    } else if (cb_.ch != ')') {
      Error("Character unexpected in format parameter list");
      break;
    }
    if (cb_.ch == ')') break;
  }
  if (Failed()) return;
  cb_.functions[fi].paramCount = static_cast<int32_t>(program_->size());
  NextChar(cb_);
  SkipBlanks(cb_);
  if (cb_.ch != ':') {
    Error("Function result type not specified");
    ended_ = true;
    return;
  }
  NextChar(cb_);
  SkipBlanks(cb_);
  const int32_t result = NewSymbol(prefix_ + "RESULT", vkNone);
  TValueKind kind;
  if (!TypeWord(kind)) {
    Error("Function result type not allowed");
    return;
  }
  cb_.values[result].kind = kind;
  if (kind == vkList) cb_.values[result].listIndex = NoListYet;
  cb_.functions[fi].resultSymbol = result;
  SkipBlanks(cb_);
  if (cb_.ch == ';') NextChar(cb_);
  SkipBlanks(cb_);
  PProgram body = Sub(tProgram);
  Add(opIdentifier, body, result);
  if (Failed()) return;
  if (body->empty()) Error("Function body missing");
  else if (body->front().opcode != opBegin) Error("Function body must start with BEGIN");
  else cb_.functions[fi].body = body;
  ended_ = true;
}

}  // namespace

// program ::= block   (the block "PROGRAM"; every sub-block is read by a call of its own)
PProgram CompileBlock(TCB& block, std::string_view terminator, std::string_view prefix) {
  if (!block.errorText.empty()) return nullptr;
  if (block.compileDepth >= kMaxCompileNesting) {
    RaiseError(block, "Blocks nested too deeply");
    return new TProgram;
  }
  ++block.compileDepth;
  TBlockCompiler compiler(block, TerminatorOf(terminator), prefix);
  PProgram program = compiler.Run();
  --block.compileDepth;
  // A finished block never grows again. A long one stays as it is: its
  // buffer is mapped on its own, where the spare pages were never touched
  // and cost nothing, while a copy would.
  if (program->size() * sizeof(TProgramNode) < 64 * 1024) {
    PProgram sealed = TProgram::Seal(*program);
    delete program;
    program = sealed;
  }
  return program;
}

int32_t LastOpcode(PProgram program) {
  if (program == nullptr || program->empty()) return opNone;
  return program->back().opcode;
}

void FreeProgram(PProgram program) {
  if (program == nullptr) return;
  for (TProgramNode& node : *program) {
    FreeProgram(node.child);
    node.child = nullptr;
  }
  delete program;
}

int32_t FindFunction(const TCB& block, std::string_view name) {
  static const std::unordered_map<std::string_view, int32_t> builtinIds = [] {
    std::unordered_map<std::string_view, int32_t> ids;
    for (int i = kBuiltinCount - 1; i >= 0; --i) ids[kBuiltins[i].name] = kFirstBuiltinId + i;
    return ids;
  }();
  if (auto it = builtinIds.find(name); it != builtinIds.end()) return it->second;
  for (size_t i = 0; i < block.functions.size(); ++i)
    if (block.functions[i].name == name) return kFirstUserFunctionId + static_cast<int32_t>(i);
  return -1;
}

int32_t AddStringConstant(TCB& block, std::u16string_view text) {
  block.constants.emplace_back(text);
  return static_cast<int32_t>(block.constants.size() - 1);
}
