/*
 * Sets up a script's control block and keeps its rules: a symbol table seeded with the keywords, a
 * variable store kept at one value per symbol, parameters and variables entered by name, drawing
 * defaults and a first-error-wins error text. It also grows value arrays as raw byte blocks, grows
 * program node arrays, and seals a finished program into one allocation. InitControlBlock must run
 * first, because the keywords it enters fix the symbol indices that the sym* constants name.
 */
#include "engine/controlblock.h"

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/text/lexical.h"
#include "platform/memory.h"
#include "platform/stopsignals.h"

uint32_t RandSeed = 0;

namespace {

// A keyword's spelling and the opcode stored as its symbol code.
struct TKeyword {
  const char* name;
  int32_t code;
};

// ORDER: the sym* indices of controlblock.h.
constexpr TKeyword kKeywords[kKeywordCount] = {
    {"_DEBUG", opMarkerDebug}, {"IF", opIf},       {"THEN", opThen},         {"ELSE", opElse},
    {"CASE", opCase},          {"OF", opOf},       {"FIRST", opFirst},       {"BEGIN", opBegin},
    {"END", opEnd},            {"REPEAT", opRepeat}, {"UNTIL", opUntil},     {"WHILE", opWhile},
    {"DO", opDo},              {"FOR", opFor},     {"TO", opTo},             {"FUNCTION", opFunction},
    {"BREAK", opBreak},        {"EXIT", opExit},
};

}  // namespace

int32_t TSymbolList::IndexOf(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
}

int32_t TSymbolList::Add(std::string name, int32_t code) {
  // The new entry's index is the size before the push, so it is both its position in names_ and
  // its slot in TCB::values.
  const auto i = static_cast<int32_t>(names_.size());
  // A name entered twice (a parameter repeated in a header) keeps finding the
  // first entry, as a list searched from its start would.
  index_.emplace(name, i);
  names_.push_back(std::move(name));
  codes_.push_back(code);
  return i;
}

void TSymbolList::Clear() {
  names_.clear();
  codes_.clear();
  index_.clear();
}

void InitControlBlock(TCB& block, TFileSource* reader) {
  block.debugOn = false;
  block.symbols.Clear();
  // Keywords go in first and in table order, so entry i lands at symbol index i. Each gets a
  // vkNone value to keep values one per symbol.
  for (const TKeyword& k : kKeywords) block.symbols.Add(k.name, k.code);
  block.values.assign(kKeywordCount, TValue());
  block.constants.clear();
  block.numbers.clear();
  block.functions.clear();
  block.resources.clear();
  block.pipes.clear();
  block.lists.clear();
  block.ocrLibrary = nullptr;
  block.reader = reader;
  block.runState = 0;
  block.debugRunState = 0;
  block.ch = ' ';
  block.errorText.clear();
  block.errorLine = 0;
  block.line = 1;
  block.column = 1;
  block.listDepth = 0;
  block.onceFlag = true;
  block.host = nullptr;
  block.sourceEnded = false;
  block.compileDepth = 0;
  block.execDepth = 0;
  block.paramsAdded = 0;
  block.stepsTaken = 0;
  // With the 18 keywords entered, "_PASS" is new and gets index 18, which is symPass.
  SetVariable(block, "_pass", TValue::Number(1.0));
  // The seed is process-wide, so initialising any block reseeds RANDOM for every block.
  RandSeed = static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  ResetDrawState(block.drawState);
}

void AddParamStr(TCB& block, std::string_view text, TParamOrigin origin) {
  // The next free number: counting on from the last parameter added keeps
  // a start with many arguments linear.
  int32_t n = block.paramsAdded;
  std::string name;
  // For example, after two parameters the search starts at ..PARAMSTR2 and moves to ..PARAMSTR3 if
  // a variable already holds that name.
  for (;; ++n) {
    name = "..PARAMSTR" + std::to_string(n);
    if (block.symbols.IndexOf(name) < 0) break;
  }
  block.paramsAdded = n + 1;
  block.symbols.Add(std::move(name), 0);
  block.values.resize(block.symbols.Count());
  // Parameter 0 is the script's path, so it always widens as system text, whatever origin the
  // caller gives.
  const bool fromSystem = n == 0 || origin == TParamOrigin::kSystem;
  block.values.back() = TValue::String(TText(fromSystem ? OsToWide(text) : AnsiToWide(text)));
  if (n == 0) block.scriptPath = std::string(text);
}

int32_t SetVariable(TCB& block, std::string_view name, const TValue& value) {
  // Names are stored in ASCII upper case, so "x" and "X" reach the same variable.
  std::string upper = AsciiUpperCase(name);
  int32_t i = block.symbols.IndexOf(upper);
  if (i < 0) {
    i = block.symbols.Add(std::move(upper), 0);
    // A new symbol grows the store with it, keeping values one per symbol.
    block.values.resize(block.symbols.Count());
  }
  block.values[i] = value;
  return i;
}

void ResetDrawState(t_state& state) {
  state.fontHandle = 0;
  state.pageCounter = 0;
  state.scaleX = 1.0f;
  state.scaleY = 1.0f;
  state.fontFace = "Arial";
  state.fontSize = 10.0f;
  state.rotation = 0;
  state.penColour = {0, 0, 0};
  state.brushColour = {200, 200, 200};
}

void RaiseError(TCB& block, std::string_view text) {
  // Later errors are dropped, so errorText keeps the cause that stopped the first stage.
  if (block.errorText.empty()) block.errorText = CutShort(text);
}

bool EndOnStopSignal(TCB& block) {
  const int signal = SysStopSignal();
  if (signal == 0) return false;
  RaiseError(block, std::string("Run stopped by ") + SysSignalName(signal));
  return true;
}

// ---- value arrays -----------------------------------------------------------------

TValueArray::TValueArray(const TValueArray& other) {
  if (other.size_ == 0) return;
  // The copy gets exactly the source's size as its capacity, with no spare room.
  Reserve(other.size_);
  for (const TValue& v : other) new (data_ + size_++) TValue(v);
}

TValueArray::~TValueArray() {
  Truncate(0);
  SysFreeBlock(data_, capacity_ * sizeof(TValue));
}

void TValueArray::resize(size_t n, const TValue& value) {
  if (n <= size_) {
    Truncate(n);
    return;
  }
  if (n > capacity_) {
    const TValue kept(value);  // `value` may lie in the block that moves
    // For example, size 3 and capacity 4 resized to 5 reserve max(5, 8, 4) = 8.
    Reserve(Grown(n));
    while (size_ < n) new (data_ + size_++) TValue(kept);
    return;
  }
  while (size_ < n) new (data_ + size_++) TValue(value);
}

void TValueArray::Reserve(size_t n) {
  // Checked before multiplying, so the byte count cannot wrap.
  if (n > SIZE_MAX / sizeof(TValue)) throw std::bad_alloc();
  void* moved = SysGrowBlock(data_, capacity_ * sizeof(TValue), n * sizeof(TValue));
  if (moved == nullptr) throw std::bad_alloc();
  data_ = static_cast<TValue*>(moved);
  capacity_ = n;
}

void TValueArray::Truncate(size_t n) {
  while (size_ > n) data_[--size_].~TValue();
}

// ---- programs ---------------------------------------------------------------------

void TProgram::push_back(const TProgramNode& node) {
  if (size_ == capacity_) {
    // A sealed program has capacity equal to size, so any push onto it ends here.
    if (Sealed()) throw std::logic_error("a sealed program never grows");
    if (capacity_ > UINT32_MAX / 2) throw std::bad_alloc();
    // Capacities go 4, 8, 16 and so on.
    const uint32_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
    // Nodes are plain data: realloc may move a long program's pages instead
    // of copying them.
    void* moved = std::realloc(nodes_, size_t{grown} * sizeof(TProgramNode));
    if (moved == nullptr) throw std::bad_alloc();
    nodes_ = static_cast<TProgramNode*>(moved);
    capacity_ = grown;
  }
  nodes_[size_++] = node;
}

TProgram* TProgram::Seal(const TProgram& program) {
  void* memory = ::operator new(sizeof(TProgram) + program.size_ * sizeof(TProgramNode));
  auto* sealed = new (memory) TProgram;
  // Pointing nodes_ at the inline area makes Sealed() true, so the destructor does not free the
  // nodes separately.
  sealed->nodes_ = const_cast<TProgramNode*>(sealed->Inline());
  if (program.size_ > 0)
    std::memcpy(static_cast<void*>(sealed->nodes_), program.nodes_, program.size_ * sizeof(TProgramNode));
  sealed->size_ = sealed->capacity_ = program.size_;
  return sealed;
}
