/*
 * Holds the table of built-ins, one entry per TBuiltinIndex in index order, each with a name, a
 * signature of argument letters and a handler, together with the argument machinery the handlers
 * share. A handler that passes "~" to CheckArguments gets its entry's signature. The argument
 * count is checked first; then each argument is evaluated in order through EvaluateArgument and
 * matched against the kind its letter names. Each of the first kMaxCheckedArguments arguments is
 * evaluated at most once, because argsEvaluated records which slots of w.args already hold a
 * result. Errors go to the block's errorText through RaiseError, and once errorText is set no
 * argument is evaluated.
 */
#include "engine/builtintable.h"

#include <string>

#include "engine/builtins/support.h"
#include "engine/corebuiltins.h"

// ORDER: TBuiltinIndex.
constexpr std::array<TBuiltinEntry, kBuiltinCount> kBuiltins = {{
    {biCopy, "COPY", "SII", BuiltinCopy},  // 10000
    {biPos, "POS", "SS", BuiltinPos},  // 10001
    {biWrite, "WRITE", "", BuiltinWrite},  // 10002 own argument handling
    {biWriteln, "WRITELN", "", BuiltinWrite},  // 10003 own argument handling
    {biInc, "INC", "", BuiltinIncDec},  // 10004 own argument handling
    {biDec, "DEC", "", BuiltinIncDec},  // 10005 own argument handling
    {biStrToIntDef, "STRTOINTDEF", "SI", BuiltinStrToIntDef},  // 10006
    {biInputBox, "INPUTBOX", "SSSB", BuiltinInputBox},  // 10007
    {biLength, "LENGTH", "", BuiltinLength},  // 10008 own argument handling
    {biDelete, "DELETE", "SII", BuiltinDelete},  // 10009
    {biStrToFloatDef, "STRTOFLOATDEF", "SI", BuiltinStrToFloatDef},  // 10010
    {biTrim, "TRIM", "S", BuiltinTrim},  // 10011
    {biOrd, "ORD", "S", BuiltinOrd},  // 10012
    {biMin, "MIN", "II", BuiltinMinMax},  // 10013
    {biMax, "MAX", "II", BuiltinMinMax},  // 10014
    {biParamCount, "PARAMCOUNT", "", BuiltinParamCount},  // 10015
    {biParamStr, "PARAMSTR", "I", BuiltinParamStr},  // 10016
    {biLowerCase, "LOWERCASE", "S", BuiltinCase},  // 10017
    {biUpperCase, "UPPERCASE", "S", BuiltinCase},  // 10018
    {biListStrings, "LIST_STRINGS", "LI", BuiltinListStrings},  // 10019
    {biListAdd, "LIST_ADD", "LS", BuiltinListAdd},  // 10020 own argument handling
    {biTrue, "TRUE", "", BuiltinTrueFalse},  // 10021
    {biFalse, "FALSE", "", BuiltinTrueFalse},  // 10022
    {biPred, "PRED", "I", BuiltinPredSucc},  // 10023
    {biSucc, "SUCC", "I", BuiltinPredSucc},  // 10024
    {biNow, "NOW", "S", BuiltinNow},  // 10025
    {biRandom, "RANDOM", "I", BuiltinRandom},  // 10026
    {biResource, "RESOURCE", "", BuiltinResource},  // 10027 own argument handling
    {biListClear, "LIST_CLEAR", "L", BuiltinListClear},  // 10028
    {biListNumbers, "LIST_NUMBERS", "LI", BuiltinListNumbers},  // 10029
    {biShowMessage, "SHOWMESSAGE", "SI", BuiltinShowMessage},  // 10030
    {biFormatFloat, "FORMATFLOAT", "SI", BuiltinFormatFloat},  // 10031
    {biFont, "FONT", "ISS", BuiltinFont},  // 10032
    {biText, "TEXT", "IIS", BuiltinText},  // 10033
    {biIntToStr, "INTTOSTR", "I", BuiltinIntToStr},  // 10034
    {biHalt, "HALT", "I", BuiltinHalt},  // 10035
    {biLine, "LINE", "IIII", BuiltinLine},  // 10036
    {biRotate, "ROTATE", "I", BuiltinRotate},  // 10037
    {biColour, "COLOUR", "III", BuiltinColour},  // 10038
    {biColor, "COLOR", "III", BuiltinColour},  // 10039
    {biPen, "PEN", "I", BuiltinPen},  // 10040
    {biBox, "BOX", "IIII", BuiltinBoxFrame},  // 10041
    {biFrame, "FRAME", "IIII", BuiltinBoxFrame},  // 10042
    {biColCreate, "COL_CREATE", "", BuiltinColCreate},  // 10043
    {biColText, "COL_TEXT", "HS", BuiltinColText},  // 10044
    {biColFont, "COL_FONT", "HIS", BuiltinColFont},  // 10045
    {biColBreak, "COL_BREAK", "H", BuiltinColBreak},  // 10046
    {biColBlank, "COL_BLANK", "HI", BuiltinColBlank},  // 10047
    {biColCompose, "COL_COMPOSE", "HIS", BuiltinColCompose},  // 10048
    {biColHeight, "COL_HEIGHT", "H", BuiltinColMeasure},  // 10049
    {biColCount, "COL_COUNT", "H", BuiltinColMeasure},  // 10050
    {biColDisplay, "COL_DISPLAY", "HII", BuiltinColDisplay},  // 10051
    {biColFree, "COL_FREE", "H", BuiltinColFree},  // 10052
    {biColStyle, "COL_STYLE", "HS", BuiltinColStyle},  // 10053
    {biColLeading, "COL_LEADING", "HI", BuiltinColLeading},  // 10054
    {biOrient, "ORIENT", "S", BuiltinPageFlag},  // 10055
    {biPlex, "PLEX", "S", BuiltinPageFlag},  // 10056
    {biCopies, "COPIES", "I", BuiltinPageNoValue},  // 10057
    {biPaper, "PAPER", "SB", BuiltinPageNoValue},  // 10058
    {biCustom, "CUSTOM", "II", BuiltinPageNoValue},  // 10059
    {biSetTrays, "SETTRAYS", "II", BuiltinPageNoValue},  // 10060
    {biFieldValue, "FIELDVALUE", "S", BuiltinFieldValue},  // 10061
    {biBrowse, "BROWSE", "S", BuiltinBrowse},  // 10062 own argument handling
    {biNewFile, "NEWFILE", "S", BuiltinPageNoValue},  // 10063
    {biCurve, "CURVE", "L", BuiltinCurve},  // 10064
    {biPolyLine, "POLYLINE", "L", BuiltinCurve},  // 10065
    {biEven, "EVEN", "I", BuiltinEven},  // 10066
    {biOdd, "ODD", "I", BuiltinOdd},  // 10067
    {biOpenFile, "OPENFILE", "S", BuiltinOpenFile},  // 10068
    {biReadLine, "READLINE", "F", BuiltinReadLine},  // 10069
    {biEof, "EOF", "F", BuiltinEof},  // 10070
    {biCreateFile, "CREATEFILE", "S", BuiltinCreateFile},  // 10071
    {biWriteLine, "WRITELINE", "FS", BuiltinWriteLine},  // 10072
    {biCloseFile, "CLOSEFILE", "F", BuiltinCloseFile},  // 10073
    {biFileExists, "FILEEXISTS", "S", BuiltinFileExists},  // 10074
    {biCircle, "CIRCLE", "", BuiltinCircle},  // 10075 own argument handling
    {biSplit, "SPLIT", "SSL", BuiltinSplit},  // 10076
    {biReadCsv, "READCSV", "FLS", BuiltinReadCsv},  // 10077
    {biQuery, "QUERY", "SIB", BuiltinQuery},  // 10078
    {biFlash, "FLASH", "S", BuiltinFlash},  // 10079
    {biExtent, "EXTENT", "SIII", BuiltinExtent},  // 10080
    {biFieldBounds, "FIELDBOUNDS", "SL", BuiltinFieldBounds},  // 10081
    {biSleep, "SLEEP", "I", BuiltinSleep},  // 10082
    {biTab, "TAB", "IILI", BuiltinTab},  // 10083
    {biTabCell, "TAB_CELL", "TS", BuiltinTabCell},  // 10084
    {biBrush, "BRUSH", "III", BuiltinBrush},  // 10085
    {biButton, "BUTTON", "IIII", BuiltinButton},  // 10086
    {biTabAlign, "TAB_ALIGN", "TS", BuiltinTabNoValue},  // 10087
    {biTabVAlign, "TAB_VALIGN", "TS", BuiltinTabNoValue},  // 10088
    {biTabPad, "TAB_PAD", "TI", BuiltinTabNoValue},  // 10089
    {biFormat, "FORMAT", "LL", BuiltinFormat},  // 10090
    {biTabFormat, "TAB_FORMAT", "TL", BuiltinFormat},  // 10091
    {biTabNextRow, "TAB_NEXTROW", "TB", BuiltinTabNextRow},  // 10092
    {biTabHome, "TAB_HOME", "T", BuiltinTabHome},  // 10093
    {biTabBorder, "TAB_BORDER", "TS", BuiltinTabNoValue},  // 10094
    {biResourcePdf, "RESOURCEPDF", "", BuiltinResource},  // 10095 own argument handling
    {biChar, "CHAR", "I", BuiltinChar},  // 10096
    {biPipe, "PIPE", "SS", BuiltinPipe},  // 10097
    {biListIndexOf, "LIST_INDEXOF", "LSBI", BuiltinListIndexOf},  // 10098 own argument handling
    {biRound, "ROUND", "I", BuiltinRound},  // 10099
    {biTrunc, "TRUNC", "I", BuiltinTrunc},  // 10100
    {biQrCode, "QRCODE", "IISIS", BuiltinQrCode},  // 10101 own argument handling
    {biSetLength, "SETLENGTH", "SI", BuiltinSetLength},  // 10102 own argument handling
    {biAssign, "ASSIGN", "???", BuiltinAssign},  // 10103 own argument handling
    {biSqlTable, "SQL_TABLE", "QL", BuiltinSqlTable},  // 10104
    {biSql, "SQL", "S", BuiltinSql},  // 10105
    {biSqlNext, "SQL_NEXT", "RL", BuiltinSqlNext},  // 10106
    {biSqlExec, "SQL_EXEC", "QL", BuiltinSqlFlag},  // 10107
    {biSqlTableExists, "SQL_TABLEEXISTS", "QS", BuiltinSqlFlag},  // 10108
    {biSqlNames, "SQL_NAMES", "RL", BuiltinSqlNames},  // 10109
    {biSqlTypes, "SQL_TYPES", "RL", BuiltinSqlNames},  // 10110
    {biSqlCount, "SQL_COUNT", "R", BuiltinSqlCount},  // 10111
    {biSqlFree, "SQL_FREE", "Q", BuiltinSqlCount},  // 10112
    {biWriteTiff, "WRITETIFF", "SS", BuiltinWriteTiff},  // 10113
    {biDeleteFile, "DELETEFILE", "S", BuiltinDeleteFile},  // 10114
    {biRenameFile, "RENAMEFILE", "SS", BuiltinRenameFile},  // 10115
    {biSqlBlob, "SQL_BLOB", "QSSS", BuiltinSqlFlag},  // 10116
    {biSqlPath, "SQL_PATH", "", BuiltinSqlPath},  // 10117
    {biProperties, "PROPERTIES", "I", BuiltinProperties},  // 10118
    {biLog, "LOG", "SS", BuiltinLog},  // 10119
    {biChoose, "CHOOSE", "SSL", BuiltinChoose},  // 10120
    {biColList, "COL_LIST", "HL", BuiltinColList},  // 10121
    {biCopyFile, "COPYFILE", "SS", BuiltinCopyFile},  // 10122
    {biReplace, "REPLACE", "SSS", BuiltinReplace},  // 10123
    {biQuote, "QUOTE", "S", BuiltinQuote},  // 10124
    {biFieldSet, "FIELDSET", "SS", BuiltinFieldSet},  // 10125
    {biFieldLeft, "FIELDLEFT", "S", BuiltinFieldSide},  // 10126
    {biFieldTop, "FIELDTOP", "S", BuiltinFieldSide},  // 10127
    {biFieldWidth, "FIELDWIDTH", "S", BuiltinFieldSide},  // 10128
    {biFieldHeight, "FIELDHEIGHT", "S", BuiltinFieldSide},  // 10129
    {biOcr, "OCR", "SL", BuiltinOcr},  // 10130
    {biBackground, "BACKGROUND", "IIS", BuiltinBackground},  // 10131
    {biOverlayCreate, "OVERLAY_CREATE", "", BuiltinOverlayCreate},  // 10132
    {biOverlayEnd, "OVERLAY_END", "", BuiltinOverlayNotSet},  // 10133
    {biOverlayDraw, "OVERLAY_DRAW", "IIOB", BuiltinOverlayNotSet},  // 10134
    {biFields, "FIELDS", "L", BuiltinFields},  // 10135
    {biOverlayFree, "OVERLAY_FREE", "O", BuiltinOverlayFree},  // 10136
    {biJoin, "JOIN", "LS", BuiltinJoin},  // 10137
    {biDotMatrix, "DOTMATRIX", "SSL", BuiltinDotMatrix},  // 10138
}};

namespace {

// A row moved, or paired with another index, fails the build here (a row
// left out already does: the entries have no default).
constexpr bool EveryEntryInPlace() {
  // The check runs while compiling: each entry must sit at the position of its own index and carry
  // a name.
  for (int i = 0; i < kBuiltinCount; ++i)
    if (kBuiltins[i].index != i || kBuiltins[i].name.empty()) return false;
  return true;
}
// Passing this check means kBuiltins[w.builtinIndex] below gives the entry of that index.
static_assert(EveryEntryInPlace(), "kBuiltins and TBuiltinIndex are out of step");

// The messages of a kind that does not fit a signature letter: the wrong
// kind, and the right kind passed through something other than its variable.
struct TLetterRule {
  // The signature letter this rule serves; a letter with no rule, such as '?', accepts any kind.
  char letter;
  // The kind CheckArguments compares with the evaluated value's kind.
  TValueKind kind;
  // Appended after "NAME parameter i": COL_TEXT given a number first reads "COL_TEXT parameter 1
  // not a COL_CREATE handle type".
  const char* wrongKind;
  // Checked only once the kind is right; the argument must then be a bare variable, as
  // ArgumentVariable finds one.
  const char* notVariable;  // nil: any expression will do
};

// ORDER: the signature letters of TBuiltinEntry.
constexpr TLetterRule kLetterRules[] = {
    {'S', vkString, " must be a string expression", nullptr},
    {'I', vkNumber, " must be a numeric expression", nullptr},
    {'B', vkBoolean, " must be a boolean expression", nullptr},
    {'L', vkList, " must be a type LIST", nullptr},
    {'H', vkComposer, " not a COL_CREATE handle type",
     " must be an identifier name assigned with COL_CREATE"},
    {'F', vkTextFile, " not a OPENFILE handle type", " must be an identifier name assigned with OPENFILE"},
    {'T', vkTable, " not a Table handle type",
     " must be an identifier name assigned with function TABLE"},
    {'R', vkSqlTable, " not a SQL Table handle type",
     " must be an identifier name assigned with function SQL_TABLE"},
    {'Q', vkSqlDatabase, " not an SQL database handle type",
     " must be an identifier name assigned with SQL"},
    {'O', vkOverlay, " not an Overlay handle type",
     " must be an Overlay handle returned by Overlay_create"},
};

// A linear search over the few rules; nil for a letter without one.
const TLetterRule* RuleOf(char letter) {
  for (const TLetterRule& r : kLetterRules)
    if (r.letter == letter) return &r;
  return nullptr;
}

}  // namespace

int ArgumentCount(const TWorkState& w) {
  // A call with no argument list, or no call node at all, has 0 arguments.
  const PProgram args = w.callNode ? w.callNode->child : nullptr;
  return args ? static_cast<int>(args->size()) : 0;
}

const TValue* EvaluateArgument(TWorkState& w, int i) {
  // Positions count from 1; anything outside the call's arguments gives nil.
  if (i < 1 || i > ArgumentCount(w)) return nullptr;
  // Each of the first kMaxCheckedArguments arguments keeps its own slot and a bit in
  // argsEvaluated. Later ones share extraArg and have no bit, so they are evaluated again on each
  // request and overwrite one another.
  TValue& slot = i <= kMaxCheckedArguments ? w.args[i - 1] : w.extraArg;
  const uint32_t bit = i <= kMaxCheckedArguments ? 1u << (i - 1) : 0;
  // A second request for an evaluated argument returns the stored value without running the
  // expression again, so its side effects happen once. Argument 2, for example, is marked by bit 1
  // << 1, which is 2.
  if (bit & w.argsEvaluated) return &slot;
  // Once an error is pending, no further argument is evaluated.
  if (!w.cb.errorText.empty()) return nullptr;
  // The slot is reset so that a value left from an earlier call cannot carry its kind or contents
  // into this one.
  slot = TValue();
  // Runs the argument's own program, the child of its argument node, into the slot, in the
  // caller's mode and with its prefix.
  Execute((*w.callNode->child)[i - 1].child, w.cb, w.mode, w.prefix, slot);
  // After a stop inside it the argument holds whatever its evaluation got
  // to: the built-in does no work on it and reports nothing.
  if (!w.cb.errorText.empty() || (w.cb.runState & rsStop)) return nullptr;
  // Only a completed evaluation is marked, so a failed one is not taken as done.
  w.argsEvaluated |= bit;
  return &slot;
}

// Gives the operand of the argument's first instruction when that instruction is opIdentifier,
// else -1; COL_FREE uses the result as an index into the block's values.
int32_t ArgumentVariable(const TWorkState& w, int i) {
  if (i < 1 || i > ArgumentCount(w)) return -1;
  const PProgram expr = (*w.callNode->child)[i - 1].child;
  // An absent or empty expression, or one that starts with any other instruction, counts as no
  // variable.
  if (!expr || expr->empty() || expr->front().opcode != opIdentifier) return -1;
  return static_cast<int32_t>(expr->front().operand);
}

void RaiseCountError(TWorkState& w, std::string_view counts) {
  // The message names the running built-in's entry: for COPY with a count of 3 it reads "COPY
  // function requires 3 parameters".
  const std::string name(kBuiltins[w.builtinIndex].name);
  std::string text = name + " function requires " + std::string(counts) + " parameters";
  // A built-in's name without parentheses is mostly a variable that was
  // meant (`line`): the name is taken.
  if (!(w.callNode && w.callNode->child))
    text += " (" + name + " is the name of a built-in function, which no variable can have)";
  RaiseError(w.cb, text);
}

bool CheckArguments(TWorkState& w, std::string_view signature) {
  const TBuiltinEntry& entry = kBuiltins[w.builtinIndex];
  // "~" stands for the entry's own signature, so a handler need not repeat it.
  if (signature == "~") signature = entry.signature;
  const int n = static_cast<int>(signature.size());
  // Without an argument list only an empty signature passes; with one, the count must equal the
  // signature's length exactly. For NOW, whose signature is S, a bare NOW and NOW(a, b) both raise
  // the count error.
  const bool hasList = w.callNode && w.callNode->child;
  if ((!hasList && n != 0) || (hasList && ArgumentCount(w) != n)) {
    // The required count is the signature's length; no range of counts is allowed.
    RaiseCountError(w, std::to_string(n));
    return false;
  }
  // Arguments are evaluated left to right, and checking stops at the first failure, so the
  // arguments after it are not evaluated.
  for (int i = 1; i <= n; ++i) {
    const TValue* v = EvaluateArgument(w, i);
    // A nil evaluation means an error is pending or the run was stopped; no further message is
    // added.
    if (v == nullptr) return false;
    const TLetterRule* rule = RuleOf(signature[i - 1]);
    if (rule == nullptr) continue;
    const char* message = nullptr;
    if (v->kind != rule->kind) message = rule->wrongKind;
    else if (rule->notVariable && ArgumentVariable(w, i) < 0) message = rule->notVariable;
    if (message) {
      RaiseError(w.cb, std::string(entry.name) + " parameter " + std::to_string(i) + message);
      return false;
    }
  }
  // With no arguments nothing is evaluated, so an error raised before the call still makes the
  // check fail.
  return w.cb.errorText.empty();
}

// Checks the count and kinds of the running built-in's arguments, evaluating them, and does
// nothing more.
void BuiltinPending(TWorkState& w) { CheckArguments(w, "~"); }
