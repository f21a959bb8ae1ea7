// The 139 built-in functions: their table (names and argument signatures),
// the argument checker and the handler table.
//
// Handlers. kBuiltinHandlers (engine/builtins/handlers.cpp) holds one handler
// per table entry, in table order. The engine core provides the handlers of
// WRITE, WRITELN, INC, DEC, LENGTH, TRUE, FALSE, PARAMCOUNT, PARAMSTR and HALT
// (engine/corebuiltins.h); the built-in families in engine/builtins/ provide
// the others and own handlers.cpp, where an entry not written yet points at
// BuiltinPending (checks the arguments against the entry's signature, nothing
// else).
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

struct TBuiltinEntry {
  std::string_view name;
  // One letter per argument: S string, I number, B boolean, L list, H composer,
  // F text file, T table, R SQL table, Q SQL database, O overlay (the handle
  // letters also require a plain variable), any other letter any value.
  std::string_view signature;
};

// ORDER: function ids (10000 + index) are compiled into programs;
// kBuiltinHandlers follows this order.
inline constexpr std::array<TBuiltinEntry, kBuiltinCount> kBuiltins = {{
    {"COPY", "SII"},  // 10000
    {"POS", "SS"},  // 10001
    {"WRITE", ""},  // 10002 own argument handling; one handler with `WRITELN`
    {"WRITELN", ""},  // 10003 own argument handling; one handler with `WRITE`
    {"INC", ""},  // 10004 own argument handling; one handler with `DEC`
    {"DEC", ""},  // 10005 own argument handling; one handler with `INC`
    {"STRTOINTDEF", "SI"},  // 10006
    {"INPUTBOX", "SSSB"},  // 10007
    {"LENGTH", ""},  // 10008 own argument handling
    {"DELETE", "SII"},  // 10009
    {"STRTOFLOATDEF", "SI"},  // 10010
    {"TRIM", "S"},  // 10011
    {"ORD", "S"},  // 10012
    {"MIN", "II"},  // 10013 one handler with `MAX`
    {"MAX", "II"},  // 10014 one handler with `MIN`
    {"PARAMCOUNT", ""},  // 10015
    {"PARAMSTR", "I"},  // 10016
    {"LOWERCASE", "S"},  // 10017 one handler with `UPPERCASE`
    {"UPPERCASE", "S"},  // 10018 one handler with `LOWERCASE`
    {"LIST_STRINGS", "LI"},  // 10019
    {"LIST_ADD", "LS"},  // 10020 own argument handling
    {"TRUE", ""},  // 10021 one handler with `FALSE`
    {"FALSE", ""},  // 10022 one handler with `TRUE`
    {"PRED", "I"},  // 10023 one handler with `SUCC`
    {"SUCC", "I"},  // 10024 one handler with `PRED`
    {"NOW", "S"},  // 10025
    {"RANDOM", "I"},  // 10026
    {"RESOURCE", ""},  // 10027 own argument handling; one handler with `RESOURCEPDF`
    {"LIST_CLEAR", "L"},  // 10028
    {"LIST_NUMBERS", "LI"},  // 10029
    {"SHOWMESSAGE", "SI"},  // 10030
    {"FORMATFLOAT", "SI"},  // 10031
    {"FONT", "ISS"},  // 10032
    {"TEXT", "IIS"},  // 10033
    {"INTTOSTR", "I"},  // 10034
    {"HALT", "I"},  // 10035
    {"LINE", "IIII"},  // 10036
    {"ROTATE", "I"},  // 10037
    {"COLOUR", "III"},  // 10038 one handler with `COLOR`
    {"COLOR", "III"},  // 10039 one handler with `COLOUR`
    {"PEN", "I"},  // 10040
    {"BOX", "IIII"},  // 10041 one handler with `FRAME`
    {"FRAME", "IIII"},  // 10042 one handler with `BOX`
    {"COL_CREATE", ""},  // 10043
    {"COL_TEXT", "HS"},  // 10044
    {"COL_FONT", "HIS"},  // 10045
    {"COL_BREAK", "H"},  // 10046
    {"COL_BLANK", "HI"},  // 10047
    {"COL_COMPOSE", "HIS"},  // 10048
    {"COL_HEIGHT", "H"},  // 10049 one handler with `COL_COUNT`
    {"COL_COUNT", "H"},  // 10050 one handler with `COL_HEIGHT`
    {"COL_DISPLAY", "HII"},  // 10051
    {"COL_FREE", "H"},  // 10052
    {"COL_STYLE", "HS"},  // 10053
    {"COL_LEADING", "HI"},  // 10054
    {"ORIENT", "S"},  // 10055
    {"PLEX", "S"},  // 10056
    {"COPIES", "I"},  // 10057
    {"PAPER", "SB"},  // 10058
    {"CUSTOM", "II"},  // 10059
    {"SETTRAYS", "II"},  // 10060
    {"FIELDVALUE", "S"},  // 10061
    {"BROWSE", "S"},  // 10062 own argument handling
    {"NEWFILE", "S"},  // 10063
    {"CURVE", "L"},  // 10064 one handler with `POLYLINE`
    {"POLYLINE", "L"},  // 10065 one handler with `CURVE`
    {"EVEN", "I"},  // 10066
    {"ODD", "I"},  // 10067
    {"OPENFILE", "S"},  // 10068
    {"READLINE", "F"},  // 10069
    {"EOF", "F"},  // 10070
    {"CREATEFILE", "S"},  // 10071
    {"WRITELINE", "FS"},  // 10072
    {"CLOSEFILE", "F"},  // 10073
    {"FILEEXISTS", "S"},  // 10074
    {"CIRCLE", ""},  // 10075 own argument handling
    {"SPLIT", "SSL"},  // 10076
    {"READCSV", "FLS"},  // 10077
    {"QUERY", "SIB"},  // 10078
    {"FLASH", "S"},  // 10079
    {"EXTENT", "SIII"},  // 10080
    {"FIELDBOUNDS", "SL"},  // 10081
    {"SLEEP", "I"},  // 10082
    {"TAB", "IILI"},  // 10083
    {"TAB_CELL", "TS"},  // 10084
    {"BRUSH", "III"},  // 10085
    {"BUTTON", "IIII"},  // 10086
    {"TAB_ALIGN", "TS"},  // 10087
    {"TAB_VALIGN", "TS"},  // 10088
    {"TAB_PAD", "TI"},  // 10089
    {"FORMAT", "LL"},  // 10090 one handler with `TAB_FORMAT`
    {"TAB_FORMAT", "TL"},  // 10091 one handler with `FORMAT`
    {"TAB_NEXTROW", "TB"},  // 10092
    {"TAB_HOME", "T"},  // 10093
    {"TAB_BORDER", "TS"},  // 10094
    {"RESOURCEPDF", ""},  // 10095 own argument handling; one handler with `RESOURCE`
    {"CHAR", "I"},  // 10096
    {"PIPE", "SS"},  // 10097
    {"LIST_INDEXOF", "LSBI"},  // 10098 own argument handling
    {"ROUND", "I"},  // 10099
    {"TRUNC", "I"},  // 10100
    {"QRCODE", "IISIS"},  // 10101 own argument handling
    {"SETLENGTH", "SI"},  // 10102 own argument handling
    {"ASSIGN", "???"},  // 10103 own argument handling
    {"SQL_TABLE", "QL"},  // 10104
    {"SQL", "S"},  // 10105
    {"SQL_NEXT", "RL"},  // 10106
    {"SQL_EXEC", "QL"},  // 10107
    {"SQL_TABLEEXISTS", "QS"},  // 10108
    {"SQL_NAMES", "RL"},  // 10109 one handler with `SQL_TYPES`
    {"SQL_TYPES", "RL"},  // 10110 one handler with `SQL_NAMES`
    {"SQL_COUNT", "R"},  // 10111
    {"SQL_FREE", "Q"},  // 10112
    {"WRITETIFF", "SS"},  // 10113
    {"DELETEFILE", "S"},  // 10114
    {"RENAMEFILE", "SS"},  // 10115
    {"SQL_BLOB", "QSSS"},  // 10116
    {"SQL_PATH", ""},  // 10117
    {"PROPERTIES", "I"},  // 10118
    {"LOG", "SS"},  // 10119
    {"CHOOSE", "SSL"},  // 10120
    {"COL_LIST", "HL"},  // 10121
    {"COPYFILE", "SS"},  // 10122
    {"REPLACE", "SSS"},  // 10123
    {"QUOTE", "S"},  // 10124
    {"FIELDSET", "SS"},  // 10125
    {"FIELDLEFT", "S"},  // 10126 one handler with `FIELDTOP`, `FIELDWIDTH`, `FIELDHEIGHT`
    {"FIELDTOP", "S"},  // 10127 one handler with `FIELDLEFT`, `FIELDWIDTH`, `FIELDHEIGHT`
    {"FIELDWIDTH", "S"},  // 10128 one handler with `FIELDLEFT`, `FIELDTOP`, `FIELDHEIGHT`
    {"FIELDHEIGHT", "S"},  // 10129 one handler with `FIELDLEFT`, `FIELDTOP`, `FIELDWIDTH`
    {"OCR", "SL"},  // 10130
    {"BACKGROUND", "IIS"},  // 10131
    {"OVERLAY_CREATE", ""},  // 10132
    {"OVERLAY_END", ""},  // 10133
    {"OVERLAY_DRAW", "IIOB"},  // 10134
    {"FIELDS", "L"},  // 10135
    {"OVERLAY_FREE", "O"},  // 10136
    {"JOIN", "LS"},  // 10137
    {"DOTMATRIX", "SSL"},  // 10138
}};

// Built-in indices the engine itself names.
enum : int32_t {
  biWrite = 2, biWriteln = 3, biInc = 4, biDec = 5, biLength = 8, biParamCount = 15,
  biParamStr = 16, biTrue = 21, biFalse = 22, biHalt = 35,
};

using TBuiltinHandler = void (*)(TWorkState& w);
extern const TBuiltinHandler kBuiltinHandlers[kBuiltinCount];

// Evaluates the call's arguments (each at most once per call, however often a
// handler asks) into w.args and checks them against the signature ("~" for the
// call's own table entry). True when all were evaluated and match.
bool CheckArguments(TWorkState& w, std::string_view signature);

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
