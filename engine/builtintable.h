// The 139 built-in functions: their indices, their table (name, argument
// signature and handler of each) and the argument checker.
//
// Handlers. Each entry of kBuiltins (engine/builtintable.cpp) names its
// handler. The engine core provides the handlers of WRITE, WRITELN, INC, DEC,
// LENGTH, TRUE, FALSE, PARAMCOUNT, PARAMSTR and HALT (engine/corebuiltins.h);
// the built-in families in engine/builtins/ provide the others (declared in
// engine/builtins/support.h). An entry not written yet points at
// BuiltinPending (checks the arguments against the entry's signature, nothing
// else). A handler that serves several built-ins tells them apart by
// w.builtinIndex against TBuiltinIndex, never by name.
//
// A handler's contract: first CheckArguments (or its own argument handling);
// on false return at once (the error is set). Set the result's kind in every
// mode so the compiler's check runs learn the call's type; do the work only in
// run mode (and, for host work, only with a host). Report errors with
// RaiseError; the current program then ends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/executor.h"

constexpr int kBuiltinCount = 139;
constexpr int32_t kFirstBuiltinId = 10000;
constexpr int32_t kFirstUserFunctionId = kFirstBuiltinId + kBuiltinCount;  // 10139

// The built-ins' indices (function id - 10000), by name, for the handlers
// that serve more than one built-in and for the engine's own uses.
// ORDER: kBuiltins (engine/builtintable.cpp); function ids (10000 + index) are
// compiled into programs, so an index never changes. The table's own
// compile-time check pairs every entry with its index.
enum TBuiltinIndex : int32_t {
  biCopy = 0, biPos, biWrite, biWriteln, biInc, biDec, biStrToIntDef, biInputBox, biLength,
  biDelete, biStrToFloatDef, biTrim, biOrd, biMin, biMax, biParamCount, biParamStr, biLowerCase,
  biUpperCase, biListStrings, biListAdd, biTrue, biFalse, biPred, biSucc, biNow, biRandom,
  biResource, biListClear, biListNumbers, biShowMessage, biFormatFloat, biFont, biText,
  biIntToStr, biHalt, biLine, biRotate, biColour, biColor, biPen, biBox, biFrame, biColCreate,
  biColText, biColFont, biColBreak, biColBlank, biColCompose, biColHeight, biColCount,
  biColDisplay, biColFree, biColStyle, biColLeading, biOrient, biPlex, biCopies, biPaper,
  biCustom, biSetTrays, biFieldValue, biBrowse, biNewFile, biCurve, biPolyLine, biEven, biOdd,
  biOpenFile, biReadLine, biEof, biCreateFile, biWriteLine, biCloseFile, biFileExists, biCircle,
  biSplit, biReadCsv, biQuery, biFlash, biExtent, biFieldBounds, biSleep, biTab, biTabCell,
  biBrush, biButton, biTabAlign, biTabVAlign, biTabPad, biFormat, biTabFormat, biTabNextRow,
  biTabHome, biTabBorder, biResourcePdf, biChar, biPipe, biListIndexOf, biRound, biTrunc,
  biQrCode, biSetLength, biAssign, biSqlTable, biSql, biSqlNext, biSqlExec, biSqlTableExists,
  biSqlNames, biSqlTypes, biSqlCount, biSqlFree, biWriteTiff, biDeleteFile, biRenameFile,
  biSqlBlob, biSqlPath, biProperties, biLog, biChoose, biColList, biCopyFile, biReplace, biQuote,
  biFieldSet, biFieldLeft, biFieldTop, biFieldWidth, biFieldHeight, biOcr, biBackground,
  biOverlayCreate, biOverlayEnd, biOverlayDraw, biFields, biOverlayFree, biJoin, biDotMatrix,
};
static_assert(biDotMatrix + 1 == kBuiltinCount, "one index per built-in");

using TBuiltinHandler = void (*)(TWorkState& w);

struct TBuiltinEntry {
  // Every entry names all four; the handler is taken by reference, so a
  // missing one does not build.
  constexpr TBuiltinEntry(TBuiltinIndex i, std::string_view n, std::string_view s,
                          void (&h)(TWorkState& w))
      : index(i), name(n), signature(s), handler(&h) {}

  TBuiltinIndex index;  // its own position, checked when the table is built
  std::string_view name;
  // One letter per argument: S string, I number, B boolean, L list, H composer,
  // F text file, T table, R SQL table, Q SQL database, O overlay (the handle
  // letters also require a plain variable), any other letter any value.
  std::string_view signature;
  TBuiltinHandler handler;
};

// The table, indexed by TBuiltinIndex.
extern const std::array<TBuiltinEntry, kBuiltinCount> kBuiltins;

// Evaluates the call's arguments (each at most once per call, however often a
// handler asks) into w.args and checks them against the signature ("~" for the
// call's own table entry). True when all were evaluated and match.
bool CheckArguments(TWorkState& w, std::string_view signature);
// The error of a call with another number of arguments than the built-in
// takes; `counts` says the numbers it takes ("4", "1 or 3").
void RaiseCountError(TWorkState& w, std::string_view counts);

// For handlers with their own argument handling.
// The number of arguments (0 without parentheses).
int ArgumentCount(const TWorkState& w);
// Evaluates argument i (from 1) in the caller's mode, once per call: the
// value stays in w.args[i - 1] (i <= 4) or w.extraArg. Nil when an error is set
// or a stop cut the argument short.
const TValue* EvaluateArgument(TWorkState& w, int i);
// The symbol index of the variable that argument i's expression begins with, or -1.
int32_t ArgumentVariable(const TWorkState& w, int i);
// The generic handler of a built-in not written yet: CheckArguments("~") only.
void BuiltinPending(TWorkState& w);
