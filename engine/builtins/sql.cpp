// The SQL service and named pipes: the built-ins build a request text, hand
// it to the pipe client of the pipe name, and read the reply's fields.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/dialogs/dialogs.h"
#include "common/pipes/pipeclient.h"
#include "engine/builtins/sqlprotocol.h"
#include "engine/builtins/sqlservice.h"
#include "engine/builtins/support.h"
#include "platform/codepage.h"
#include "platform/namedpipes.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/stopsignals.h"

namespace {

constexpr std::string_view kSqlPipe = "SQLServer";
constexpr std::string_view kSqlPipePath = "\\\\.\\pipe\\SQLServer";

void SetHandleKind(TWorkState& w, TValueKind kind, double number) {
  TValue v;
  v.kind = kind;
  v.number = number;
  w.result = v;
}

// The script's client of a pipe name, made on first use and kept until the
// control block goes.
TPipeClient& ClientFor(TCB& block, std::string_view pipeName) {
  for (TNamedObject& o : block.pipes) {
    if (o.name == pipeName) return *std::static_pointer_cast<TPipeClient>(o.object);
  }
  auto client = std::make_shared<TPipeClient>("", pipeName);
  block.pipes.push_back({std::string(pipeName), client});
  return *client;
}

// The SQL service's pipe, in any case: shown by the service's name.
bool IsSqlPipeName(std::string_view pipeName) {
  std::string upper(pipeName);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper == "SQLSERVER";
}

// One exchange; false (nothing thrown) when it failed, `failure` saying how.
bool Exchange(TWorkState& w, std::string_view pipeName, std::string_view request, std::string& reply,
              EPipeError::TReason& failure) {
  try {
    reply = ClientFor(w.cb, pipeName).Request(request);
    return true;
  } catch (const EPipeError& e) {
    failure = e.reason;
    return false;
  }
}

// The user is told of a failed exchange: the server is missing, or took the
// request and then neither answered nor said it was at work on it. A stop
// signal that ended the wait ends the run, as it ends a SLEEP.
void TellPipeFailure(TWorkState& w, std::string_view pipeName, EPipeError::TReason failure) {
  if (failure == EPipeError::kStopped) {
    EndOnStopSignal(w.cb);
    return;
  }
  if (failure == EPipeError::kFailed) return PipeServerMissing(pipeName);
  const std::u16string name = IsSqlPipeName(pipeName) ? u"CVSQL" : AnsiToWide(pipeName);
  Dialogs().TimedMessage(u"Pipe server \"" + name + u"\" took the request but gave no answer, nor a sign of " +
                             u"work on it, for " + AnsiToWide(std::to_string(kPipeAnswerWaitMs / 1000)) +
                             u" seconds: whether it was done is not known",
                         u"QV3 runtime error", 0);
}

// A request that no pipe message can carry is not sent (a cut one could run
// as another statement): the user is told what is too long, rather than that
// the server is missing. False when so.
bool TooLongForPipe(TWorkState& w, std::string_view request) {
  if (request.size() <= kPipeMaxText) return false;
  const bool statement = w.builtinIndex == biSqlExec || w.builtinIndex == biSqlTable;
  const std::string_view what = w.builtinIndex == biPipe ? "text" : statement ? "statement" : "request";
  Dialogs().TimedMessage(AnsiToWide(std::string(BuiltinName(w)) + ": the " + std::string(what) +
                                    " is too long for one pipe message: the request takes " +
                                    std::to_string(request.size()) + " bytes, a message holds at most " +
                                    std::to_string(kPipeMaxText)),
                         u"QV3 runtime error", 0);
  return true;
}

// A request holding a NUL character is not sent: the service would read a
// text cut short at it (a statement cut short can run as another one). The
// user is told which argument holds it. False when so.
bool HoldsNul(TWorkState& w, std::string_view request) {
  if (request.find('\0') == std::string_view::npos) return false;
  const std::string_view what = w.builtinIndex == biSqlExec || w.builtinIndex == biSqlTable ? "statement"
                                : w.builtinIndex == biSql                                  ? "database name"
                                                                                           : "request";
  Dialogs().TimedMessage(AnsiToWide(std::string(BuiltinName(w)) + ": the " + std::string(what) +
                                    " holds a NUL character, which the SQL service cannot take"),
                         u"QV3 runtime error", 0);
  return true;
}

// One request to the SQL service; when it does not answer, the user is told
// and false comes back.
bool AskSqlService(TWorkState& w, const std::string& request, std::string& reply) {
  if (TooLongForPipe(w, request) || HoldsNul(w, request)) return false;
  EPipeError::TReason failure{};
  if (Exchange(w, kSqlPipe, request, reply, failure)) return true;
  TellPipeFailure(w, kSqlPipe, failure);
  return false;
}

// The service is started from the program's own folder when it does not
// answer, once the user agrees (with no one to ask, the answer is yes).
void OfferToStartService() {
  if (SqlServiceAnswers(1000)) return;
  if (!Dialogs().TimedYesNo(u"SQL Interface", u"SQL services not running\nstart CVSQL now?", 0, true)) return;
  LaunchSqlService();
}

const TValueArray* ListArgument(TWorkState& w, int i) { return ListForReading(w.cb, Arg(w, i)); }

// What the service says about a request it refused, told the way a missing
// service is.
void TellSqlRefusal(std::u16string_view text) { Dialogs().TimedMessage(text, u"QV3 runtime error", 0); }

// What the service says after the fields of a failed request (a row too
// large for one reply, a handle it does not know, a transaction rolled
// back), the script is told.
void TellServiceWords(std::u16string_view builtin, bool done, TSqlReplyReader& reader) {
  const std::string_view rest = reader.Remaining();
  if (done || rest.empty()) return;
  TellSqlRefusal(std::u16string(builtin) + u": " + AnsiToWide(rest));
}

}  // namespace

bool SqlServiceAnswers(int waitMs) {
  return WaitNamedPipe(kSqlPipePath, waitMs);
}

bool LaunchSqlService() {
  const std::string program = ProgramFolder() + "cvsql";
  // The service could not serve its pipe from a folder that is refused.
  std::string problem = PipeFolderProblem();
  if (!problem.empty()) {
    problem = "the pipe folder cannot be used: " + problem;
  } else if (access(program.c_str(), X_OK) != 0) {
    problem = std::strerror(errno);
  } else if (!StartDetachedProgram(program, {})) {
    problem = "it could not be run";
  } else {
    // Ready as soon as it takes a connection; a loaded machine gets a few
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answers;
    while (!(answers = SqlServiceAnswers(100)) && std::chrono::steady_clock::now() < deadline) {
      if (!SysSleepUnlessStopped(20)) return false;  // the run ends
    }
    if (answers) return true;
    problem = "it did not answer on its pipe";
  }
  Dialogs().TimedMessage(u"CVSQL could not be started from " + OsToWide(program) + u": " + OsToWide(problem),
                         u"SQL Interface", 0);
  return false;
}

void PipeServerMissing(std::string_view pipeName) {
  std::u16string name = AnsiToWide(pipeName);
  if (IsSqlPipeName(pipeName)) name = u"CVSQL";
  std::u16string text = u"Pipe server \"" + name + u"\" not available\nStart the program " + name +
                        u" before running this QV/3 program";
  // No pipe can be reached while the folder of the pipes is refused: say
  // which folder and why.
  const std::string problem = PipeFolderProblem();
  if (!problem.empty()) text += u"\nThe pipe folder cannot be used: " + OsToWide(problem);
  Dialogs().TimedMessage(text, u"QV3 runtime error", 0);
}

void BuiltinPipe(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  const std::string name = ArgAnsi(w, 1);
  const std::string text = ArgAnsi(w, 2);
  if (TooLongForPipe(w, text)) return;
  std::string reply;
  EPipeError::TReason failure{};
  if (!Exchange(w, name, text, reply, failure)) {
    TellPipeFailure(w, name, failure);
    return;
  }
  SetString(w, TText(AnsiToWide(reply)));
}

void BuiltinSql(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetHandleKind(w, vkSqlDatabase, -1);
  if (!Running(w)) return;
  const std::u16string_view connection = ArgText(w, 1);
  std::string request(kSqlOpen);
  request += SqlHexField(static_cast<int64_t>(connection.size()), 4);
  request += WideToAnsi(connection);
  OfferToStartService();
  std::string reply;
  if (!AskSqlService(w, request, reply)) return;
  TSqlReplyReader reader(reply);
  const int64_t status = reader.Field(9);
  SetHandleKind(w, vkSqlDatabase, SqlHandleValue(reader.Rest()));
  if (status == kSqlTooManyHandles) {
    TellSqlRefusal(u"CVSQL cannot open " + std::u16string(connection) +
                   u": too many databases are open; SQL_FREE releases a database");
  } else if (status == kSqlNoFiles) {
    TellSqlRefusal(u"CVSQL cannot open " + std::u16string(connection) +
                   u": the service has no file descriptor left; SQL_FREE releases a database");
  } else if (status == kSqlNotAFile) {
    TellSqlRefusal(u"CVSQL cannot open " + std::u16string(connection) + u": it is not a regular file");
  } else if (status == kSqlNotAPlainName) {
    TellSqlRefusal(u"CVSQL cannot open " + std::u16string(connection) +
                   u": a database is named by one plain file name of the service's folder");
  } else if (status >= kSqlOpenRefused && status < kSqlOpenRefused + 0x100) {
    TellSqlRefusal(u"CVSQL cannot open " + std::u16string(connection) + u": " +
                   AnsiToWide(SqliteResultText(status - kSqlOpenRefused)));
  }
}

void BuiltinSqlTable(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "SQL parameter 1 must be a SQL HANDLE identifier")) return;
  if (!RequireVariable(w, 2, "SQL parameter 2 must be a LIST identifier")) return;
  SetHandleKind(w, vkSqlTable, -1);
  if (!Running(w)) return;
  std::string request(kSqlTableCode);
  request += SqlHandleField(ArgNumber(w, 1));
  AppendSqlList(request, ListArgument(w, 2));
  std::string reply;
  if (!AskSqlService(w, request, reply)) return;
  TSqlReplyReader reader(reply);
  reader.Skip(9);
  const double handle = SqlHandleValue(reader.Field(9));
  if (TValueArray* row = ListForWriting(w, 2)) reader.List(*row);
  SetHandleKind(w, vkSqlTable, handle);
  TellServiceWords(u"SQL_TABLE", handle >= 0, reader);
}

void BuiltinSqlNext(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "SQL_NEXT parameter 1 must be a HANDLE identifier")) return;
  if (!RequireVariable(w, 2, "SQL_NEXT parameter 2 must be a LIST identifier")) return;
  SetBoolean(w, false);
  if (!Running(w)) return;
  std::string request(kSqlNextCode);
  request += SqlHandleField(ArgNumber(w, 1));
  std::string reply;
  if (!AskSqlService(w, request, reply)) return;
  TSqlReplyReader reader(reply);
  reader.Skip(9);
  const bool more = SqlFlagValue(reader.Field(9));
  if (TValueArray* row = ListForWriting(w, 2)) reader.List(*row);
  SetBoolean(w, more);
  TellServiceWords(u"SQL_NEXT", more, reader);
}

void BuiltinSqlFlag(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  const std::string_view name = BuiltinName(w);
  const std::string message = w.builtinIndex == biSqlTableExists
                                  ? "SQL parameter 1 must be a HANDLE identifier"
                                  : std::string(name) + " parameter 1 must be a HANDLE identifier";
  if (!RequireVariable(w, 1, message)) return;
  SetBoolean(w, false);
  if (!Running(w)) return;
  std::string request;
  if (w.builtinIndex == biSqlExec) {
    request = kSqlExecCode;
    request += SqlHandleField(ArgNumber(w, 1));
    AppendSqlList(request, ListArgument(w, 2));
  } else if (w.builtinIndex == biSqlTableExists) {
    request = kSqlTableExistsCode;
    request += SqlHandleField(ArgNumber(w, 1));
    request += "$0001";
    AppendSqlString(request, ArgText(w, 2));
  } else {
    request = kSqlBlobCode;
    request += SqlHandleField(ArgNumber(w, 1));
    request += "$0003";
    for (int i = 2; i <= 4; ++i) AppendSqlString(request, ArgText(w, i));
  }
  std::string reply;
  if (!AskSqlService(w, request, reply)) return;
  TSqlReplyReader reader(reply);
  const int64_t status = reader.Field(9);
  const bool done = SqlFlagValue(status);
  SetBoolean(w, done);
  // What the service says after the result: the file it would not read,
  // the statement that failed after others had run, the handle it does not
  // know.
  if (done || reader.Remaining().empty()) return;
  if (w.builtinIndex == biSqlBlob && status != kSqlRefusedRequest && !ArgText(w, 4).empty()) {
    TellSqlRefusal(u"SQL_BLOB cannot read " + std::u16string(ArgText(w, 4)) + u": " +
                   AnsiToWide(reader.Remaining()));
  } else {
    TellServiceWords(AnsiToWide(BuiltinName(w)), done, reader);
  }
}

void BuiltinSqlNames(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "SQL_NAMES|TYPES parameter 1 must be a HANDLE identifier")) return;
  if (!RequireVariable(w, 2, "SQL_NAMES|TYPES parameter 2 must be a LIST identifier")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  std::string request(w.builtinIndex == biSqlNames ? kSqlNamesCode : kSqlTypesCode);
  request += SqlHandleField(ArgNumber(w, 1));
  std::string reply;
  if (!AskSqlService(w, request, reply)) return;
  TSqlReplyReader reader(reply);
  const bool done = SqlFlagValue(reader.Field(9));
  if (TValueArray* list = ListForWriting(w, 2)) reader.List(*list);
  TellServiceWords(AnsiToWide(BuiltinName(w)), done, reader);
}

void BuiltinSqlCount(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, std::string(BuiltinName(w)) + " parameter 1 must be a HANDLE identifier"))
    return;
  SetNumber(w, -1);
  if (!Running(w)) return;
  const bool count = w.builtinIndex == biSqlCount;
  std::string request(count ? kSqlCountCode : kSqlFreeCode);
  request += SqlHandleField(ArgNumber(w, 1));
  std::string reply;
  if (!AskSqlService(w, request, reply)) return;
  TSqlReplyReader reader(reply);
  const bool done = SqlFlagValue(reader.Field(9));
  if (!count) {
    // The release is not answered with anything the script could use: 0
    // says it was delivered (and a handle the service does not know, why
    // not).
    SetNumber(w, 0);
  } else {
    SetNumber(w, static_cast<int32_t>(static_cast<uint32_t>(reader.Field(5))));
  }
  TellServiceWords(AnsiToWide(BuiltinName(w)), done, reader);
}

void BuiltinSqlPath(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  OfferToStartService();
  std::string reply;
  EPipeError::TReason failure{};
  if (Exchange(w, kSqlPipe, kSqlPathCode, reply, failure)) {
    SetString(w, TText(AnsiToWide(reply)));
  } else if (failure == EPipeError::kStopped) {
    EndOnStopSignal(w.cb);
  } else if (const std::string problem = PipeFolderProblem(); !problem.empty()) {
    // Silent when the service is missing, but not about a refused folder.
    TellSqlRefusal(u"SQL_PATH: the pipe folder cannot be used: " + OsToWide(problem));
  }
}
