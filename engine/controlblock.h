// The control block of one running script (TCB), its values (TValue) and the
// compiled program tree (TProgram).
//
// Every deliverable that runs scripts goes through the same entry points:
// InitControlBlock, AddParamStr (any number of times), CompileBlock,
// Execute and FreeProgram. The tree refers into the block by index (symbols,
// constants, CASE labels, lists, functions), so a tree is only valid together
// with the block that compiled it. Errors never raise: the first one is the
// block's errorText and every stage stops once it is set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/scripttext.h"
#include "platform/codepage.h"

class TFileSource;
struct HostRecord;
struct TTextFile;  // one text file of OPENFILE/CREATEFILE; the file built-ins define it

// ORDER: the numbers are stored in values and named in messages; never renumber.
enum TValueKind : uint8_t {
  vkBoolean = 0,
  vkString = 1,
  vkNumber = 2,
  vkNone = 3,  // a declared variable, parameter or result before a value arrives
  vkList = 4,
  vkComposer = 5,
  vkTextFile = 6,
  vkTable = 7,
  vkSqlTable = 8,
  vkSqlDatabase = 9,
  vkOverlay = 10,
};

// listIndex of a LIST variable whose list has not been allocated yet.
constexpr int16_t NoListYet = -1234;

// Laid out widest first: lists hold one per element, so every byte counts.
struct TValue {
  TText text;         // a STRING's text
  double number = 0;  // a NUMBER's value; the handle of composers, files, SQL objects
  uint32_t flag = 0;  // a BOOLEAN's value in the low byte; an overlay's host handle
  int16_t listIndex = 0;  // a LIST's slot in TCB::lists, or NoListYet
  TValueKind kind = vkNone;

  bool Bool() const { return (flag & 0xff) != 0; }
  static TValue Boolean(bool b) {
    TValue v;
    v.kind = vkBoolean;
    v.flag = b ? 1 : 0;
    return v;
  }
  static TValue Number(double d) {
    TValue v;
    v.kind = vkNumber;
    v.number = d;
    return v;
  }
  static TValue String(TText t) {
    TValue v;
    v.kind = vkString;
    v.text = std::move(t);
    return v;
  }
};

static_assert(sizeof(TValue) <= 24);

// The elements of a list, and the variable store: a vector of values that
// grows as a block of bytes (SysGrowBlock), so a list of a million numbers
// built one LIST_ADD at a time is never copied element by element. Moving a
// TValue by its bytes is sound: besides plain numbers it holds one TText, a
// lone pointer to a counted text that never points back at its holder, and
// nothing in it refers to where the value lies. Memory that runs out throws
// std::bad_alloc, as a std::vector does, and leaves the elements as they were.
static_assert(sizeof(TText) == sizeof(void*), "a TText is moved by its bytes");
class TValueArray {
 public:
  TValueArray() = default;
  TValueArray(size_t n, const TValue& value) { resize(n, value); }
  TValueArray(std::initializer_list<TValue> values) {
    reserve(values.size());
    for (const TValue& v : values) push_back(v);
  }
  TValueArray(const TValueArray& other);
  TValueArray(TValueArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TValueArray& operator=(const TValueArray& other) {
    if (this != &other) *this = TValueArray(other);
    return *this;
  }
  TValueArray& operator=(TValueArray&& other) noexcept {
    if (this != &other) {
      TValueArray dropped(std::move(*this));
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~TValueArray();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  TValue* data() { return data_; }
  const TValue* data() const { return data_; }
  TValue& operator[](size_t i) { return data_[i]; }
  const TValue& operator[](size_t i) const { return data_[i]; }
  TValue& front() { return data_[0]; }
  const TValue& front() const { return data_[0]; }
  TValue& back() { return data_[size_ - 1]; }
  const TValue& back() const { return data_[size_ - 1]; }
  TValue* begin() { return data_; }
  TValue* end() { return data_ + size_; }
  const TValue* begin() const { return data_; }
  const TValue* end() const { return data_ + size_; }

  // A value given from this very array stays valid while it grows.
  void push_back(const TValue& value) { emplace_back(value); }
  void push_back(TValue&& value) { emplace_back(std::move(value)); }
  template <typename... Args>
  TValue& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      TValue made(std::forward<Args>(args)...);
      Reserve(Grown(size_ + 1));
      return *new (data_ + size_++) TValue(std::move(made));
    }
    return *new (data_ + size_++) TValue(std::forward<Args>(args)...);
  }
  void reserve(size_t n) {
    if (n > capacity_) Reserve(n);
  }
  void resize(size_t n) { resize(n, TValue()); }
  void resize(size_t n, const TValue& value);
  void clear() { Truncate(0); }
  void assign(size_t n, const TValue& value) {
    const TValue kept(value);
    clear();
    resize(n, kept);
  }

 private:
  size_t Grown(size_t needed) const { return std::max({needed, capacity_ * 2, size_t{4}}); }
  void Reserve(size_t n);
  void Truncate(size_t n);

  TValue* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
using TlistArray = std::vector<TValueArray>;
using TConstantPool = std::vector<TText>;
using TTextFileArray = std::vector<std::shared_ptr<TTextFile>>;

// ---- program tree ----------------------------------------------------------

// ORDER: opcodes are the keyword codes of the symbol table too.
// Unfixed underlying type: a node keeps its opcode in a six-bit field.
enum TNodeOp {
  opIdentifier = 0,
  opMarkerDebug = 1,  // keyword code of _DEBUG; never a node
  opCall = 3,
  opInteger = 4,
  opReal = 5,
  opAssign = 6,
  opNested = 7,
  opIf = 9,
  opThen = 10,
  opElse = 11,
  opCase = 12,
  opOf = 13,  // keyword code only
  opCaseBranch = 14,
  opRepeat = 15,
  opUntil = 16,
  opWhile = 17,
  opFor = 18,
  opTo = 19,
  opDo = 20,
  opRelational = 21,
  opArithmetic = 22,
  opString = 23,
  opFirst = 24,
  opBegin = 25,
  opEnd = 26,    // keyword code; an END node does nothing
  opComma = 27,  // never emitted; does nothing
  opParameter = 29,
  opFunction = 30,
  opBreak = 31,
  opExit = 32,
  opListConst = 33,
  opNone = 34,  // LastOpcode of an empty program
};

static_assert(std::is_unsigned_v<std::underlying_type_t<TNodeOp>> && opNone < 64,
              "opcodes fit the node's unsigned six-bit field");

// The operand of an arithmetic node (opArithmetic): the operator's own
// character, which the listing and the error messages show. The words AND,
// OR and MOD are stored as the last three.
enum class TOperator : uint8_t {
  opBlank = ' ',  // no operator pending: the executor's own, never an operand
  opAdd = '+',    // addition; on STRINGs concatenation
  opSubtract = '-',
  opMultiply = '*',
  opDivide = '/',
  opAnd = '&',  // AND: bitwise on NUMBERs rounded to integers, logical on BOOLEANs
  opOr = '!',   // OR: bitwise on NUMBERs rounded to integers, logical on BOOLEANs
  opMod = '%',  // MOD: the remainder of NUMBERs rounded to integers
};

// The operand of a relational node (opRelational).
// ORDER: the codes are stored in nodes; the listing's names follow them.
enum class TComparison : uint8_t {
  cmpNone = 0,  // no relational operator yet: the executor's own, never an operand
  cmpGreater = 1,
  cmpLess = 2,
  cmpNotEqual = 3,
  cmpGreaterEqual = 4,
  cmpLessEqual = 5,
  cmpEqual = 6,
  cmpNot = 7,  // NOT, which negates what follows it
};

class TProgram;
using PProgram = TProgram*;

// The highest source line a node records; later lines record this one.
constexpr int32_t kMaxNodeLine = (1 << 22) - 1;

// Sixteen bytes: a long script holds a node per word. An integer constant
// that fits 32 bits is its operand; other number constants live in
// TCB::numbers (NumberBits reads either).
struct TProgramNode {
  PProgram child = nullptr;
  // Symbol, function id, TOperator or TComparison, or an index: into
  // TCB::constants (strings), TCB::numbers (numbers), TCB::lists (list
  // constants), TCB::caseLabels (CASE branches). A TO node's bound. An
  // integer constant's value when `pooled` is clear.
  int32_t operand = 0;
  uint32_t srcLine : 22 = 0;
  TNodeOp opcode : 6 = opIdentifier;
  // The executor's note on the program this node begins (its shape, once a
  // run has looked at it), or in a program's second node on the form of its
  // comparison, and in a loop's DO or UNTIL node that the loop ran as
  // decoded code; 0 until then. Nothing else reads or writes it.
  uint32_t shape : 3 = 0;
  uint32_t pooled : 1 = 0;  // a number constant's operand indexes TCB::numbers

  TProgramNode() = default;
  TProgramNode(TNodeOp op, int32_t value, PProgram sub, int32_t line)
      : child(sub), operand(value),
        srcLine(static_cast<uint32_t>(line < 0 ? 0 : line > kMaxNodeLine ? kMaxNodeLine : line)),
        opcode(op) {}
};
static_assert(sizeof(TProgramNode) <= 16);
static_assert(std::is_trivially_copyable_v<TProgramNode>);

// An operator node's operand, and the operator a node holds.
constexpr int32_t OperandOf(TOperator op) { return static_cast<int32_t>(op); }
constexpr char CharOf(TOperator op) { return static_cast<char>(op); }
constexpr int32_t OperandOf(TComparison comparison) { return static_cast<int32_t>(comparison); }
inline TOperator OperatorOf(const TProgramNode& node) { return static_cast<TOperator>(node.operand); }
// cmpNone for an operand that is no comparison's code.
inline TComparison ComparisonOf(const TProgramNode& node) {
  const bool known = node.operand >= OperandOf(TComparison::cmpGreater) &&
                     node.operand <= OperandOf(TComparison::cmpNot);
  return known ? static_cast<TComparison>(node.operand) : TComparison::cmpNone;
}

// The nodes of one block. The compiler grows a program node by node; once
// its block is compiled, CompileBlock seals it into one allocation together
// with its nodes. A long script holds a program for every statement body,
// argument and parenthesis, and a second allocation with its own header for
// each would cost a third of the tree.
class TProgram {
 public:
  TProgram() = default;
  TProgram(std::initializer_list<TProgramNode> nodes) {
    for (const TProgramNode& n : nodes) push_back(n);
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;
  ~TProgram() {
    if (!Sealed()) std::free(nodes_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TProgramNode& operator[](size_t i) { return nodes_[i]; }
  const TProgramNode& operator[](size_t i) const { return nodes_[i]; }
  TProgramNode& front() { return nodes_[0]; }
  const TProgramNode& front() const { return nodes_[0]; }
  TProgramNode& back() { return nodes_[size_ - 1]; }
  const TProgramNode& back() const { return nodes_[size_ - 1]; }
  TProgramNode* begin() { return nodes_; }
  TProgramNode* end() { return nodes_ + size_; }
  const TProgramNode* begin() const { return nodes_; }
  const TProgramNode* end() const { return nodes_ + size_; }

  void push_back(const TProgramNode& node);
  // A copy of `program` in one allocation, its nodes right behind it. The
  // copy is deleted like any program; it never grows.
  static TProgram* Seal(const TProgram& program);
  // Every program, sealed or not, comes from the global operator new.
  static void operator delete(void* p) { ::operator delete(p); }

 private:
  // A sealed program's nodes follow the object itself, a place no separate
  // allocation can have.
  const TProgramNode* Inline() const { return reinterpret_cast<const TProgramNode*>(this + 1); }
  bool Sealed() const { return nodes_ == Inline(); }

  TProgramNode* nodes_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};
static_assert(alignof(TProgramNode) <= alignof(TProgram));

// ---- string lists ------------------------------------------------------------

// The symbol table: names in insertion order (the position is the symbol
// index), each with its keyword code (0 for anything but a keyword), looked up
// by exact text through a hash index.
class TSymbolList {
 public:
  int32_t IndexOf(std::string_view name) const;
  int32_t Add(std::string name, int32_t code);  // always a new entry; returns its index
  int32_t Count() const { return static_cast<int32_t>(names_.size()); }
  const std::string& Name(int32_t i) const { return names_[i]; }
  int32_t Code(int32_t i) const { return codes_[i]; }
  void Clear();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> names_;
  std::vector<int32_t> codes_;
  std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> index_;
};

// A user function: entry i of TCB::functions has the function id 10139 + i.
struct TFunctionEntry {
  std::string name;
  PProgram program = nullptr;  // not owned: the FUNCTION node's child owns it
  int32_t paramCount = -1;     // declared parameters; -1 while the header is read
  PProgram body = nullptr;     // the BEGIN block, once compiled
  int32_t resultSymbol = -1;   // NAME.RESULT
  int32_t activeChecks = 0;    // check runs inside this function's body right now
};

// A named object list (RESOURCE cache, pipe clients): the owning built-ins
// keep their objects behind the type-erased pointer.
struct TNamedObject {
  std::string name;
  std::shared_ptr<void> object;
};
using TStringList = std::vector<TNamedObject>;

// ---- drawing state -----------------------------------------------------------

struct TRGB {
  uint8_t r = 0, g = 0, b = 0;
};

struct t_state {
  int32_t word1 = 0, word2 = 0;  // cleared by the input filter before every page
  int32_t pageCounter = 0;
  int32_t orientation = 0;
  int32_t trayFirst = 0, traySecond = 0;
  int32_t penWidth = 0;
  int32_t duplex = 0;
  float scaleX = 0, scaleY = 0;
  std::string fontFace;  // short string
  float fontSize = 0;
  int32_t fontWeight = 0;
  std::string fontStyleText;  // short string
  int32_t fontStyle = 0;
  uintptr_t fontHandle = 0;  // the host's font object; 0 none
  uint8_t paperFlag = 0;
  std::string paperName;  // at most 22 characters
  int32_t rotation = 0;
  TRGB penColour;
  TRGB brushColour;
  uint8_t qrPalette[2][4] = {};  // R, G, B, 0: white, then black
  int32_t resourceHandle = 0;
};

// ---- the control block -----------------------------------------------------------

enum THostKind : uint8_t { hkConsole = 0, hkPlugin = 1, hkFilter = 2 };

// Bits of TCB::runState; each writer stores the whole byte.
enum : uint8_t {
  rsBreak = 1,    // BREAK pending
  rsStop = 2,     // EXIT, HALT, the debugger's stop
  rsRestart = 4,  // the debugger asked for a fresh run
};

using TOcrNew = void* (*)(const char* dataFolder, const char* language);
using TOcrDestroy = void (*)(void* engine);
using TOcrRecognise = bool (*)(void* engine, int32_t width, int32_t height, int32_t bits,
                               int32_t stride, const uint8_t* pixels, char* text);
using TOcrSetVariable = bool (*)(void* engine, const char* name, const char* value);
// The library's own entry beyond the four: the whole text of the engine's
// last reading (its length; as much as fits in `size` bytes, zero-terminated).
using TOcrText = size_t (*)(void* engine, char* text, size_t size);

// Block nesting in the compiler stops here, so that a hostile script cannot
// exhaust the process's stack while compiling. The executor's nesting is
// bound by the stack it runs on (TCB::stackFloor).
constexpr int32_t kMaxCompileNesting = 200;
// The longest text a string operation may build, in UTF-16 units: a script
// that doubles a string in a loop ends with an error, not an exhausted heap.
constexpr size_t kMaxTextLength = size_t{64} << 20;
// The most elements a list built-in makes a list hold, for the same reason.
constexpr size_t kMaxListLength = size_t{1} << 24;

struct TCB {
  TSymbolList symbols;
  TConstantPool constants;
  std::vector<int64_t> numbers;  // number constants: integers, and reals as their bits
  std::vector<TFunctionEntry> functions;
  TValueArray values;      // one per symbol index: the variable store
  TValueArray caseLabels;  // indexed by the operand of CASE-branch nodes
  TlistArray lists;        // list index -> elements
  TTextFileArray files;    // indexed by file handle
  THostKind hostKind = hkConsole;
  uint8_t ch = 0;         // current character; 0 at the end; 1-8 compiler markers
  std::string errorText;  // the first error; empty while there is none
  bool onceFlag = false;  // true until the script's FIRST block has run
  int32_t line = 0, column = 0;
  int32_t listDepth = 0;
  TFileSource* reader = nullptr;  // not owned
  uint8_t runState = 0;
  bool debugOn = false;
  // The run state the debugger's X or R stored, 0 before either. A user
  // function's call leaves it behind in place of 0: EXIT and HALT inside a
  // function end only the function, the client's stop or restart ends the run.
  uint8_t debugRunState = 0;
  std::string scriptPath;
  int32_t exitCode = 0;
  t_state drawState;
  HostRecord* host = nullptr;
  TStringList resources;
  TStringList pipes;
  void* ocrLibrary = nullptr;
  TOcrNew ocrNew = nullptr;
  TOcrDestroy ocrDestroy = nullptr;
  TOcrRecognise ocrRecognise = nullptr;
  TOcrSetVariable ocrSetVariable = nullptr;
  TOcrText ocrText = nullptr;  // nil for a library without it

  // Beyond the documented fields: what the engine needs to protect itself and
  // what the built-in families keep per block.
  bool sourceEnded = false;   // the reader reported its end (a 0 byte before it is an error)
  int32_t compileDepth = 0;   // CompileBlock nesting
  int32_t execDepth = 0;      // Execute nesting
  // The lowest stack addresses a user-function call and any nested Execute
  // may start at, on the stack the outermost Execute runs on; set when it starts.
  uintptr_t stackFloor = 0;
  uintptr_t stackEnd = 0;
  int32_t paramsAdded = 0;    // parameters AddParamStr has registered
  int32_t stealSymbol = -1;   // a STRING variable the running assignment may take over
  int32_t functionChecks = 0; // user-function bodies being check-run right now
  std::shared_ptr<void> builtinState;  // composers, tables, SQL objects: the built-ins' own
  int32_t errorLine = 0;      // source line of the node that raised errorText (0 unknown)
  // Runs take the executor's full path only, never its numeric fast path:
  // the tests run every script both ways and compare. Set by whoever creates
  // the block; no product sets it.
  bool fullPathOnly = false;
  // The loop passes and user-function calls the runs of this block may make
  // before one ends with an error; 0 for no limit. These are the only work a
  // script can repeat, and both paths of the executor make them alike, so a
  // fuzzer can end endless scripts at the same point either way.
  int64_t stepBudget = 0;
  int64_t stepsTaken = 0;     // counted against stepBudget; InitControlBlock clears it

  TCB() = default;
  TCB(const TCB&) = delete;
  TCB& operator=(const TCB&) = delete;
};

// Keyword symbol indices (InitControlBlock enters them in this order).
// ORDER: kKeywords in tcb.cpp.
enum : int32_t {
  symDebug = 0, symIf, symThen, symElse, symCase, symOf, symFirst, symBegin, symEnd,
  symRepeat, symUntil, symWhile, symDo, symFor, symTo, symFunction, symBreak, symExit,
  symPass,  // _PASS, the NUMBER 1
  kKeywordCount = symPass,
};

// A number constant node's value: an integer's, or a real's bits.
inline int64_t NumberBits(const TCB& block, const TProgramNode& node) {
  return node.pooled ? block.numbers[node.operand] : node.operand;
}

void InitControlBlock(TCB& block, TFileSource* reader);
// Where a parameter's 8-bit text comes from, which decides how it widens:
// text of the operating system (command-line arguments) keeps every byte
// that is not UTF-8 as an escape, so that it names the same file when it goes
// back; other text (the host's) takes the code page's reading. The first
// parameter, the script's path, is always a file name of the system.
enum class TParamOrigin { kText, kSystem };
void AddParamStr(TCB& block, std::string_view text, TParamOrigin origin = TParamOrigin::kText);
int32_t SetVariable(TCB& block, std::string_view name, const TValue& value);
void ResetDrawState(t_state& state);

// The process-wide random generator's state (RANDOM advances it);
// InitControlBlock seeds it from the clock.
extern uint32_t RandSeed;

// The list a LIST value refers to; nil when none was allocated yet
// (NoListYet) or the index lies outside the store. Readers treat nil as an
// empty list; writers that need a list report an error.
// Inline: loops over lists look one up per element.
inline TValueArray* FindList(TCB& block, const TValue& value) {
  if (value.kind != vkList || value.listIndex < 0 ||
      static_cast<size_t>(value.listIndex) >= block.lists.size())
    return nullptr;
  return &block.lists[static_cast<size_t>(value.listIndex)];
}

// The one funnel for engine errors: keeps the first message, cut to a short string.
void RaiseError(TCB& block, std::string_view text);
// True, with the error that ends the run raised, once a stop signal (Ctrl-C,
// kill, a closed terminal) has come while the run's creator catches them.
bool EndOnStopSignal(TCB& block);
