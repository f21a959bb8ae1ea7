// Compiles arbitrary bytes as a control file and, when they compile, runs the
// program twice: with the executor's numeric fast path allowed and with the
// full path only. The fast path promises the full path's results, so any
// difference in output, error text, error line or exit code aborts.
//
// Bytes that begin with 0xFF are not a script but the choices of a small
// generator of numeric scripts (variables, operators, comparisons, loops,
// calls): random bytes seldom compile into the programs the fast path takes.
//
// Only scripts whose calls stay inside the process run: the built-ins that
// sleep, touch files, start programs, open dialogs or read the clock are not
// allowed, and the script is skipped. A step budget ends endless loops and
// runaway recursion at the same pass on both paths, and a cap on the output
// ends a run that writes without end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/builtins/builtinstate.h"
#include "engine/engine.h"
#include "tests/support/stringsource.h"

namespace {

// The built-ins a fuzzed script may call: values, text, lists, output, HALT.
// RANDOM runs from the same seed both ways. SETLENGTH and ASSIGN are left
// out: one call with a large number builds millions of elements, and a loop
// of such calls would outlast the fuzzer's time limit.
constexpr std::string_view kAllowed[] = {
    "COPY",         "POS",        "WRITE",        "WRITELN",       "INC",          "DEC",
    "STRTOINTDEF",  "LENGTH",     "DELETE",       "STRTOFLOATDEF", "TRIM",         "ORD",
    "MIN",          "MAX",        "PARAMCOUNT",   "PARAMSTR",      "LOWERCASE",    "UPPERCASE",
    "LIST_STRINGS", "LIST_ADD",   "TRUE",         "FALSE",         "PRED",         "SUCC",
    "RANDOM",       "LIST_CLEAR", "LIST_NUMBERS", "FORMATFLOAT",   "INTTOSTR",     "HALT",
    "EVEN",         "ODD",        "SPLIT",        "CHAR",          "LIST_INDEXOF", "ROUND",
    "TRUNC",        "REPLACE",    "QUOTE",        "JOIN",
};

// Small enough that a script copying a string near the engine's length limit
// on every pass still ends well inside the fuzzer's time-out.
constexpr int64_t kStepBudget = 200;
constexpr size_t kOutputCap = 1 << 20;
constexpr uint32_t kSeed = 12345;

std::array<bool, kBuiltinCount> AllowedBuiltins() {
  std::array<bool, kBuiltinCount> allowed{};
  for (std::string_view name : kAllowed) {
    bool found = false;
    for (int i = 0; i < kBuiltinCount; ++i) {
      if (kBuiltins[i].name == name) allowed[i] = found = true;
    }
    if (!found) {
      std::fprintf(stderr, "run fuzzer: no built-in named %.*s\n", static_cast<int>(name.size()),
                   name.data());
      std::abort();
    }
  }
  return allowed;
}

// Whether every built-in the program calls, at any depth, is allowed.
bool CallsOnlyAllowed(const TProgram* p, const std::array<bool, kBuiltinCount>& allowed) {
  if (p == nullptr) return true;
  for (const TProgramNode& n : *p) {
    if (n.opcode == opCall && n.operand >= kFirstBuiltinId && n.operand < kFirstUserFunctionId &&
        !allowed[n.operand - kFirstBuiltinId])
      return false;
    if (!CallsOnlyAllowed(n.child, allowed)) return false;
  }
  return true;
}

// Keeps what a run writes, up to a cap; past it the run ends with an error,
// at the same byte on both paths.
class TBoundedOutput : public TScriptOutput {
 public:
  explicit TBoundedOutput(TCB& block) : block_(block) { previous_ = SetScriptOutput(this); }
  ~TBoundedOutput() override { SetScriptOutput(previous_); }
  void Write(std::string_view bytes) override {
    if (text.size() + bytes.size() > kOutputCap) {
      RaiseError(block_, "Output cap reached");
      return;
    }
    text.append(bytes);
  }
  std::string text;

 private:
  TCB& block_;
  TScriptOutput* previous_;
};

struct TOutcome {
  bool ran = false;
  std::string output, error;
  int32_t errorLine = 0;
  int32_t exitCode = 0;
};

TOutcome CompileAndRun(const std::string& source, bool fullPathOnly) {
  static const std::array<bool, kBuiltinCount> allowed = AllowedBuiltins();
  TOutcome o;
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  TBoundedOutput out(cb);
  PProgram program = CompileBlock(cb, "PROGRAM", "");
  if (cb.errorText.empty() && CallsOnlyAllowed(program, allowed)) {
    AddParamStr(cb, "fuzz.qv3");
    AddParamStr(cb, "7");
    AddParamStr(cb, "text");
    // Without a debug server a script that names _DEBUG runs as any other.
    cb.debugOn = false;
    cb.fullPathOnly = fullPathOnly;
    cb.stepBudget = kStepBudget;
    // RANDOM draws from the block's own generator: both runs start it alike.
    BuiltinState(cb).randomSeed = kSeed;
    out.text.clear();
    TValue result;
    Execute(program, cb, emRun, "", result);
    o.ran = true;
    o.output = std::move(out.text);
    o.error = cb.errorText;
    o.errorLine = cb.errorLine;
    o.exitCode = cb.exitCode;
  }
  FreeProgram(program);
  return o;
}

// Builds a script from bytes: each byte picks the next production, and the
// script ends soon after the bytes do (a byte past the end reads as 0).
class TScriptGenerator {
 public:
  TScriptGenerator(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::string Script() {
    out_ = "N0 := 1; N1 := 2.5; N2 := -3; N3 := 0; B0 := TRUE; B1 := FALSE; S0 := 'a';\n";
    // G comes first and calls nothing; F may call G and itself.
    parameter_ = true;
    out_ += "FUNCTION G(A: NUMBER): BOOLEAN;\nBEGIN\nRESULT := ";
    Comparison(3);
    out_ += ";\nEND;\nFUNCTION F(A: NUMBER): NUMBER;\nBEGIN\nRESULT := 0;\n";
    numberResult_ = true;
    Statement(1);
    out_ += ";\nEND;\n";
    parameter_ = numberResult_ = false;
    while (pos_ < size_ && out_.size() < 8000) {
      Statement(0);
      out_ += ";\n";
    }
    out_ += "WRITELN(N0, ' ', N1, ' ', N2, ' ', N3, ' ', B0, ' ', B1, ' ', S0);\n";
    return out_;
  }

 private:
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  int Pick(int n) { return Next() % n; }
  std::string Numbered(const char* name, int n) { return name + std::to_string(Pick(n)); }

  void NumberVariable() {
    if (parameter_ && Pick(2) == 0) {
      out_ += numberResult_ && Pick(2) ? "RESULT" : "A";
    } else {
      out_ += Numbered("N", 4);
    }
  }

  void Operand(int depth) {
    // Integers at the edges of 32 and 53 bits, reals, and the one constant
    // variable.
    static const char* const kConstants[] = {
        "0",          "1",          "7",          "255",
        "2147483647", "2147483648", "4294967296", "9007199254740993",
        "$FF",        "$FFFFFFFF",  "0.5",        "2.5",
        "1000.25",    "0.1",        "100000000000000000000", "_PASS"};
    switch (depth > 1 ? Pick(3) : Pick(11)) {
      case 0: NumberVariable(); break;
      case 1: out_ += std::to_string(Next()); break;
      case 2: out_ += kConstants[Pick(16)]; break;
      case 3:
        out_ += "(";
        Expression(depth + 1);
        out_ += ")";
        break;
      case 4:
        out_ += "F(";
        Expression(depth + 1);
        out_ += ")";
        break;
      case 5: out_ += "LENGTH(S0)"; break;
      case 6:
        out_ += "-";
        Operand(depth + 1);
        break;
      case 7:
        out_ += "(NOT ";
        Operand(depth + 1);
        out_ += ")";
        break;
      case 8:
        out_ += Pick(2) ? "ROUND(" : "TRUNC(";
        Expression(depth + 1);
        out_ += ")";
        break;
      case 9:
        out_ += Pick(2) ? "MIN(" : "MAX(";
        Expression(depth + 1);
        out_ += ", ";
        Expression(depth + 1);
        out_ += ")";
        break;
      default:
        out_ += Pick(2) ? "PRED(" : "SUCC(";
        Expression(depth + 1);
        out_ += ")";
        break;
    }
  }

  void Expression(int depth) {
    static const char* const kOperators[] = {" + ", " - ", " * ", " / ", " MOD ", " AND ", " OR "};
    Operand(depth);
    for (int n = Pick(3); n > 0; --n) {
      out_ += kOperators[Pick(7)];
      Operand(depth);
    }
  }

  void Comparison(int depth) {
    static const char* const kRelations[] = {" > ", " < ", " <> ", " >= ", " <= ", " = "};
    switch (depth > 2 ? 7 : Pick(8)) {
      case 0: out_ += Numbered("B", 2); break;
      case 1: out_ += Pick(2) ? "TRUE" : "FALSE"; break;
      case 2:
        out_ += "G(";
        Expression(depth + 1);
        out_ += ")";
        break;
      case 3:
        out_ += "NOT (";
        Comparison(depth + 1);
        out_ += ")";
        break;
      case 4:
        out_ += Numbered("B", 2) + (Pick(2) ? " AND (" : " OR (");
        Comparison(depth + 1);
        out_ += ")";
        break;
      default:
        Expression(depth);
        out_ += kRelations[Pick(6)];
        Expression(depth);
        break;
    }
  }

  // One to three statements, each with its separator.
  void Statements(int depth) {
    for (int n = 1 + Pick(3); n > 0; --n) {
      Statement(depth);
      out_ += ";\n";
    }
  }

  void Statement(int depth) {
    // Numeric assignments come most often, what ends the run seldom.
    switch (depth > 3 ? Pick(2) : Pick(24)) {
      default:
        NumberVariable();
        out_ += " := ";
        Expression(0);
        break;
      case 1:
        out_ += Numbered("B", 2) + " := ";
        Comparison(0);
        break;
      case 2:
        out_ += "IF ";
        Comparison(1);
        out_ += " THEN ";
        Statement(depth + 1);
        if (Pick(2)) {
          out_ += " ELSE ";
          Statement(depth + 1);
        }
        break;
      case 3:
        out_ += "FOR " + Numbered("N", 4) + " := ";
        Expression(1);
        out_ += " TO ";
        Expression(1);
        out_ += " DO\n";
        Statement(depth + 1);
        break;
      case 4:
        out_ += "WHILE ";
        Comparison(1);
        out_ += " DO\n";
        Statement(depth + 1);
        break;
      case 5:
        out_ += "REPEAT\n";
        Statements(depth + 1);
        out_ += "UNTIL ";
        Comparison(1);
        break;
      case 6:
        out_ += "BEGIN\n";
        Statements(depth + 1);
        out_ += "END";
        break;
      case 7:
        out_ += "WRITELN(";
        Expression(0);
        out_ += ", ' ', ";
        Comparison(1);
        out_ += ")";
        break;
      case 8:
        NumberVariable();
        out_ += " := F(";
        Expression(1);
        out_ += ")";
        break;
      case 9:
        out_ += "F(";
        Expression(1);
        out_ += ")";
        break;
      case 10: out_ += Pick(2) ? "BREAK" : "EXIT"; break;
      case 11:
        out_ += "HALT(";
        Expression(1);
        out_ += ")";
        break;
      case 12:
        out_ += Pick(2) ? "INC(" : "DEC(";
        NumberVariable();
        out_ += ", ";
        Expression(1);
        out_ += ")";
        break;
      case 13:
        out_ += "CASE ";
        Expression(1);
        out_ += " OF 1: ";
        Statement(depth + 1);
        out_ += "; 2: ";
        Statement(depth + 1);
        out_ += "; ELSE ";
        Statement(depth + 1);
        out_ += "; END";
        break;
      case 14: out_ += Pick(2) ? "S0 := S0 + 'x'" : "S0 := INTTOSTR(N0)"; break;
      case 15:
        out_ += Numbered("B", 2) + " := G(";
        Expression(1);
        out_ += ")";
        break;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool parameter_ = false;     // inside a function: A is a NUMBER
  bool numberResult_ = false;  // inside F: so is RESULT
  std::string out_;
};

[[noreturn]] void Differ(const std::string& source, const char* what, const std::string& fast,
                         const std::string& full) {
  std::fprintf(stderr,
               "fast and full paths differ in %s\n--- script:\n%s\n--- fast:\n%s\n--- full:\n%s\n",
               what, source.c_str(), fast.c_str(), full.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source = size > 0 && data[0] == 0xFF
                                 ? TScriptGenerator(data + 1, size - 1).Script()
                                 : std::string(reinterpret_cast<const char*>(data), size);
  const TOutcome fast = CompileAndRun(source, false);
  if (!fast.ran) return 0;
  const TOutcome full = CompileAndRun(source, true);
  if (!full.ran) Differ(source, "whether they run", "ran", "did not run");
  if (fast.error != full.error) Differ(source, "error text", fast.error, full.error);
  if (fast.errorLine != full.errorLine)
    Differ(source, "error line", std::to_string(fast.errorLine), std::to_string(full.errorLine));
  if (fast.exitCode != full.exitCode)
    Differ(source, "exit code", std::to_string(fast.exitCode), std::to_string(full.exitCode));
  if (fast.output != full.output) Differ(source, "output", fast.output, full.output);
  return 0;
}
