// What the built-in families share: their handlers, which the table in
// engine/builtintable.cpp names, and small helpers over a handler's working
// state (arguments, result, lists).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/host/hostcallbacks.h"
#include "common/text/lexical.h"  // TrimControls, which many built-ins apply to their arguments
#include "engine/builtintable.h"
#include "engine/generalformat.h"
#include "platform/codepage.h"

// ---- helpers ------------------------------------------------------------------

// The entry name of the built-in being called, for messages (a handler tells
// its built-ins apart by w.builtinIndex).
inline std::string_view BuiltinName(const TWorkState& w) { return kBuiltins[w.builtinIndex].name; }
inline bool Running(const TWorkState& w) { return w.mode == emRun; }
// The host to work on: only a run draws or reads pages, and only with a host.
inline HostRecord* RunningHost(const TWorkState& w) { return Running(w) ? w.cb.host : nullptr; }
inline HostCallbacks& Table(HostRecord* h) { return *h->Callbacks; }

// Argument i (from 1) as checked by CheckArguments.
inline const TValue& Arg(const TWorkState& w, int i) { return w.args[i - 1]; }
inline std::u16string_view ArgText(const TWorkState& w, int i) { return w.args[i - 1].text.view(); }
inline std::string ArgAnsi(const TWorkState& w, int i) { return WideToAnsi(ArgText(w, i)); }
// Argument i as the bytes it stands for outside the process: a file or folder
// name, or text written to a file or the console. Text that came from the
// operating system (arguments, names) goes back as the bytes it came as.
inline std::string ArgOs(const TWorkState& w, int i) { return WideToOs(ArgText(w, i)); }
inline double ArgNumber(const TWorkState& w, int i) { return w.args[i - 1].number; }
inline int32_t ArgInt(const TWorkState& w, int i) { return RoundToInt32(w.args[i - 1].number); }

// Results; each sets the whole result record.
void SetString(TWorkState& w, TText text);
void SetNumber(TWorkState& w, double value);
void SetBoolean(TWorkState& w, bool value);
// The result kind alone (handles, no value): the rest stays as it was.
inline void SetKind(TWorkState& w, TValueKind kind) { w.result.kind = kind; }

// Checks against `first`, and when that fails, with the error cleared,
// against `second` (whose message then stands).
bool CheckEither(TWorkState& w, std::string_view first, std::string_view second);
// Own argument handling by kind per position (for built-ins whose every
// argument has its own message): each argument is evaluated once and tested;
// the message of the last mismatch stands, after the built-in's name.
bool CheckKindsByPosition(TWorkState& w, const TValueKind* kinds, const std::string_view* messages);
// The error text is a count or kind message of the argument checker for this
// built-in (not an error raised inside an argument).
bool CheckerFailed(const TWorkState& w);
void ClearError(TWorkState& w);
// Argument i's expression is one identifier and nothing else; otherwise
// `message` is raised.
bool RequireLoneVariable(TWorkState& w, int i, std::string_view message);
// Argument i must begin with a variable name; otherwise `message` is raised.
bool RequireVariable(TWorkState& w, int i, std::string_view message);

// The elements of a LIST value for reading; nil (read as empty) when the
// value's list has not been made yet.
inline const TValueArray* ListForReading(TCB& block, const TValue& list) {
  return FindList(block, list);
}
// The list of the LIST variable that argument i begins with, for changing; a
// variable whose list has not been made yet gets one now.
TValueArray* ListForWriting(TWorkState& w, int i);
// The list of LIST variable `symbol` for changing, made now when it has none
// yet; nil, with the error raised, when no more lists can be made.
TValueArray* VariableList(TCB& block, int32_t symbol);

// The text of a list element. A NUMBER element's text is its 15-digit number
// text, made when asked for: keeping it beside every number would cost a heap
// block per element. A BOOLEAN reads as LIST_STRINGS and WRITELN show it.
inline std::u16string_view ElementText(const TValue& e, std::u16string& scratch) {
  if (e.kind == vkTable) return {};  // a table's text holds its state
  if (e.kind == vkBoolean) return e.Bool() ? u"TRUE" : u"FALSE";
  if (e.kind != vkNumber) return e.text.view();
  scratch = AnsiToWide(NumberText(e.number));
  return scratch;
}

// The 8-bit round trip of the string built-ins: characters the code page
// cannot hold (unpaired surrogates) come back replaced; a byte of a name from
// the operating system is a byte of the 8-bit text and stays.
inline std::u16string RoundTrip8(std::u16string_view s) { return OsToWide(WideToOs(s)); }

// Finds a pattern in texts in time linear in their lengths, however the
// pattern repeats itself (a plain search can take the product of the two).
// Short patterns take the library's search, whose worst case they bound;
// longer ones the Knuth-Morris-Pratt automaton, built once per pattern.
class TTextSearch {
 public:
  explicit TTextSearch(std::u16string_view pattern);
  // The first occurrence in text at or after `from`; npos when none. An
  // empty pattern is found at `from`.
  size_t Find(std::u16string_view text, size_t from = 0) const;

 private:
  static constexpr size_t kShortPattern = 16;
  std::u16string_view pattern_;
  std::vector<uint32_t> border_;  // the longest proper border of each prefix; long patterns only
};

// False, with "String too long", when a text of `length` UTF-16 units would
// pass the engine's one limit for text.
bool TextFits(TWorkState& w, size_t length);
// False, with the message that names the built-in, when a list of `length`
// elements would pass the engine's one limit for lists.
bool ListFits(TWorkState& w, uint64_t length);
bool ListFits(TCB& block, std::string_view builtin, uint64_t length);

// The error text of a failed file operation of a built-in: the built-in's
// name, the system's text for the Windows error number, and the file name.
std::string FileFailure(std::string_view builtin, uint32_t error, std::string_view fileName);

// ---- strings, numbers and conversions -----------------------------------------
void BuiltinCopy(TWorkState& w);
void BuiltinPos(TWorkState& w);
void BuiltinDelete(TWorkState& w);
void BuiltinTrim(TWorkState& w);
void BuiltinOrd(TWorkState& w);
void BuiltinChar(TWorkState& w);
void BuiltinCase(TWorkState& w);  // LOWERCASE and UPPERCASE
void BuiltinReplace(TWorkState& w);
void BuiltinQuote(TWorkState& w);
void BuiltinStrToIntDef(TWorkState& w);
void BuiltinStrToFloatDef(TWorkState& w);
void BuiltinIntToStr(TWorkState& w);
void BuiltinFormatFloat(TWorkState& w);
void BuiltinRound(TWorkState& w);
void BuiltinTrunc(TWorkState& w);
void BuiltinPredSucc(TWorkState& w);
void BuiltinEven(TWorkState& w);
void BuiltinOdd(TWorkState& w);
void BuiltinMinMax(TWorkState& w);
void BuiltinRandom(TWorkState& w);
void BuiltinNow(TWorkState& w);
void BuiltinSleep(TWorkState& w);
void BuiltinLog(TWorkState& w);

// ---- lists ----------------------------------------------------------------------
void BuiltinListStrings(TWorkState& w);
void BuiltinListNumbers(TWorkState& w);
void BuiltinListAdd(TWorkState& w);
void BuiltinListClear(TWorkState& w);
void BuiltinListIndexOf(TWorkState& w);
void BuiltinSplit(TWorkState& w);
void BuiltinJoin(TWorkState& w);
void BuiltinAssign(TWorkState& w);
void BuiltinSetLength(TWorkState& w);
// What LIST_NUMBERS gives for element `position` of `list`: the element's
// number whatever its kind, 0 outside the list.
double ListNumberAt(TCB& block, const TValue& list, double position);
// What LIST_ADD does with a NUMBER for the list of LIST variable `symbol`;
// false, with the error raised, when the list cannot take it.
bool ListAddNumber(TCB& block, int32_t symbol, double value);

// ---- text files and file operations ---------------------------------------------
void BuiltinOpenFile(TWorkState& w);
void BuiltinCreateFile(TWorkState& w);
void BuiltinReadLine(TWorkState& w);
void BuiltinEof(TWorkState& w);
void BuiltinWriteLine(TWorkState& w);
void BuiltinCloseFile(TWorkState& w);
void BuiltinReadCsv(TWorkState& w);
void BuiltinFileExists(TWorkState& w);
void BuiltinDeleteFile(TWorkState& w);
void BuiltinRenameFile(TWorkState& w);
void BuiltinCopyFile(TWorkState& w);

// ---- families that need the host, dialogs or services: argument checks and
// result kinds, so that scripts using them compile and run in the console.
void BuiltinInputBox(TWorkState& w);
void BuiltinShowMessage(TWorkState& w);
void BuiltinQuery(TWorkState& w);
void BuiltinBrowse(TWorkState& w);
void BuiltinFlash(TWorkState& w);
void BuiltinChoose(TWorkState& w);

// ---- drawing primitives, colours and fonts ----------------------------------------
void BuiltinFont(TWorkState& w);
void BuiltinText(TWorkState& w);
void BuiltinLine(TWorkState& w);
void BuiltinRotate(TWorkState& w);
void BuiltinColour(TWorkState& w);  // COLOUR and COLOR
void BuiltinPen(TWorkState& w);
void BuiltinBrush(TWorkState& w);
void BuiltinBoxFrame(TWorkState& w);  // BOX and FRAME
void BuiltinCurve(TWorkState& w);     // CURVE and POLYLINE
void BuiltinCircle(TWorkState& w);
void BuiltinExtent(TWorkState& w);
void BuiltinButton(TWorkState& w);
void BuiltinBackground(TWorkState& w);

// ---- text columns -------------------------------------------------------------------
void BuiltinColCreate(TWorkState& w);
void BuiltinColText(TWorkState& w);
void BuiltinColFont(TWorkState& w);
void BuiltinColStyle(TWorkState& w);
void BuiltinColBreak(TWorkState& w);
void BuiltinColBlank(TWorkState& w);
void BuiltinColList(TWorkState& w);
void BuiltinColLeading(TWorkState& w);
void BuiltinColCompose(TWorkState& w);
void BuiltinColMeasure(TWorkState& w);  // COL_HEIGHT and COL_COUNT
void BuiltinColDisplay(TWorkState& w);
void BuiltinColFree(TWorkState& w);

// ---- further families that need the host: argument checks and result kinds.

void BuiltinTab(TWorkState& w);
void BuiltinTabCell(TWorkState& w);
void BuiltinTabNoValue(TWorkState& w);  // TAB_ALIGN, TAB_VALIGN, TAB_PAD, TAB_BORDER
void BuiltinTabNextRow(TWorkState& w);
void BuiltinTabHome(TWorkState& w);
void BuiltinFormat(TWorkState& w);  // FORMAT and TAB_FORMAT

void BuiltinPageFlag(TWorkState& w);     // ORIENT and PLEX
void BuiltinPageNoValue(TWorkState& w);  // COPIES, PAPER, CUSTOM, SETTRAYS, NEWFILE
void BuiltinProperties(TWorkState& w);
void BuiltinFieldValue(TWorkState& w);
void BuiltinFieldBounds(TWorkState& w);
void BuiltinFieldSet(TWorkState& w);
void BuiltinFieldSide(TWorkState& w);  // FIELDLEFT, FIELDTOP, FIELDWIDTH, FIELDHEIGHT
void BuiltinFields(TWorkState& w);

void BuiltinResource(TWorkState& w);  // RESOURCE and RESOURCEPDF
void BuiltinOverlayCreate(TWorkState& w);
void BuiltinOverlayNotSet(TWorkState& w);  // OVERLAY_END and OVERLAY_DRAW
void BuiltinOverlayFree(TWorkState& w);

void BuiltinWriteTiff(TWorkState& w);
void BuiltinOcr(TWorkState& w);
void BuiltinDotMatrix(TWorkState& w);
void BuiltinQrCode(TWorkState& w);

void BuiltinPipe(TWorkState& w);
void BuiltinSql(TWorkState& w);
void BuiltinSqlTable(TWorkState& w);
void BuiltinSqlNext(TWorkState& w);
void BuiltinSqlFlag(TWorkState& w);  // SQL_EXEC, SQL_TABLEEXISTS, SQL_BLOB
void BuiltinSqlNames(TWorkState& w);  // SQL_NAMES and SQL_TYPES
void BuiltinSqlCount(TWorkState& w);  // SQL_COUNT and SQL_FREE
void BuiltinSqlPath(TWorkState& w);
// The message for a pipe whose server did not answer.
void PipeServerMissing(std::string_view pipeName);
