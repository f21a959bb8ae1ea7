// Text files (OPENFILE ... CLOSEFILE, READCSV) and files by name.
#include "engine/builtins/builtinstate.h"
#include "engine/builtins/support.h"
#include "engine/builtins/filesupport.h"
#include "engine/builtins/textfile.h"
#include "engine/output.h"
#include "platform/fileapi.h"
#include "platform/filefind.h"

namespace {

void SetHandle(TWorkState& w, double handle) {
  TValue v;
  v.kind = vkTextFile;
  v.number = handle;
  w.result = v;
}

// The handle variable of argument i becomes -1 (no file).
void ForgetHandle(TWorkState& w, int i) {
  int32_t sym = ArgumentVariable(w, i);
  if (sym >= 0 && static_cast<size_t>(sym) < w.cb.values.size()) w.cb.values[sym].number = -1;
}

// Bytes of a text file to UTF-16 into a buffer that keeps its storage; plain
// ASCII (most of a CSV file) is widened directly. Like READLINE's lines, the
// bytes come back unchanged when written (OsToWide).
void WidenInto(std::string_view s, std::u16string& out) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = OsToWide(s);
      return;
    }
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
}

TTextFile* FileArg(TWorkState& w) { return FileOfHandle(w.cb, ArgNumber(w, 1)); }

void ReportFile(TWorkState& w, const TTextFile& file) {
  // A read or write that a stop signal cut short is no fault of the file.
  if (EndOnStopSignal(w.cb)) return;
  RaiseError(w.cb, FileFailure(BuiltinName(w), file.errorCode(), file.name()));
}

}  // namespace

void BuiltinOpenFile(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetHandle(w, -1);
  if (!Running(w)) return;
  int32_t slot = TakeFileSlot(w.cb);
  if (TrimControls(ArgText(w, 1)).empty()) return;
  if (w.cb.files[slot]->OpenRead(ArgOs(w, 1))) SetHandle(w, slot);
}

void BuiltinCreateFile(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetHandle(w, -1);
  if (!Running(w)) return;
  int32_t slot = TakeFileSlot(w.cb);
  if (w.cb.files[slot]->Create(ArgOs(w, 1))) SetHandle(w, slot);
}

void BuiltinReadLine(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "READDLN parameter 1 must be a HANDLE identifier")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  TTextFile* file = FileArg(w);
  if (!file) return;
  std::string line;
  if (!file->ReadLine(line) && file->errorCode() != 0) return ReportFile(w, *file);
  // UTF-8 is decoded and every stray byte kept as its escape, so that
  // WRITELINE writes the line back byte for byte.
  SetString(w, TText(OsToWide(line)));
}

void BuiltinEof(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "EOF parameter must be a HANDLE identifier")) return;
  SetBoolean(w, true);
  if (!Running(w)) return;
  TTextFile* file = FileArg(w);
  if (!file) return;
  bool reading = file->state() == TTextFile::TState::Reading;
  if (!file->AtEof()) {
    SetBoolean(w, false);
    return;
  }
  bool failed = reading && file->errorCode() != 0;
  bool closed = file->Close();
  ForgetHandle(w, 1);
  if (failed || !closed) ReportFile(w, *file);
}

void BuiltinWriteLine(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  TTextFile* file = FileArg(w);
  if (!file || file->state() != TTextFile::TState::Writing) return;
  if (!file->WriteLine(ArgOs(w, 2))) return ReportFile(w, *file);
  // The handle of the empty name writes to the standard output.
  EndOnLostOutput(w.cb);
}

void BuiltinCloseFile(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  TTextFile* file = FileArg(w);
  if (!file) return;
  bool closed = file->Close();
  ForgetHandle(w, 1);
  if (!closed) ReportFile(w, *file);
}

void BuiltinReadCsv(TWorkState& w) {
  if (!CheckEither(w, "FLS", "FL")) return;
  if (!RequireVariable(w, 2, "READCSV parameter 2 must be a LIST identifier")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  TTextFile* file = FileArg(w);
  if (!file || file->state() != TTextFile::TState::Reading) return;
  // The separator is the first character of the third argument, whole (a
  // character beyond ASCII is several bytes of the line); none means ",".
  std::string separator = ",";
  if (ArgumentCount(w) == 3 && !ArgText(w, 3).empty()) {
    std::u16string_view s = ArgText(w, 3);
    size_t units = s[0] >= 0xD800 && s[0] < 0xDC00 && s.size() > 1 ? 2 : 1;
    separator = WideToOs(s.substr(0, units));
  }
  TValueArray* elements = ListForWriting(w, 2);
  if (!elements) return;
  TCsvRecord& record = BuiltinState(w.cb).csv;
  if (!ReadCsvRecord(*file, separator, record)) return ReportFile(w, *file);
  if (!record.overLimit.empty()) {
    RaiseError(w.cb, "READCSV: " + std::string(record.overLimit));
    return;
  }
  if (!ListFits(w, record.count)) return;
  // The list's elements are refilled in place: a text that no other value
  // shares keeps its storage.
  elements->resize(record.count);
  std::u16string& wide = BuiltinState(w.cb).wide;
  for (size_t i = 0; i < record.count; ++i) {
    TValue& e = (*elements)[i];
    e.kind = vkString;
    e.flag = 0;
    e.number = 0;
    e.listIndex = 0;
    WidenInto(record[i], wide);
    e.text.Assign(wide);
  }
}

void BuiltinFileExists(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetBoolean(w, false);
  if (Running(w)) SetBoolean(w, SysFirstMatch(ArgOs(w, 1)) == SysMatch::kFile);
}

void BuiltinDeleteFile(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetBoolean(w, false);
  if (!Running(w)) return;
  SetBoolean(w, SysDeleteFile(ArgOs(w, 1)));
}

void BuiltinRenameFile(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetBoolean(w, false);
  if (!Running(w)) return;
  const std::string oldName = ArgOs(w, 1), newName = ArgOs(w, 2);
  // A move to another file system copies what is on disk: what the script's
  // own handles still buffer for the file goes out first. The name moves,
  // not what a link there leads to.
  std::vector<TTextFile*> writers;
  if (const TTextFile* failed = WriteOutWritersOf(w.cb, oldName, false, writers))
    return ReportFile(w, *failed);
  bool copied = false;
  if (!MoveFileNoReplace(oldName, newName, &copied)) return;
  SetBoolean(w, true);
  // The file they wrote to is gone then; they write on into the copy.
  if (copied)
    for (TTextFile* file : writers)
      if (!file->FollowTo(newName)) return ReportFile(w, *file);
}

void BuiltinCopyFile(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetBoolean(w, false);
  if (!Running(w)) return;
  const std::string source = ArgOs(w, 1);
  // The copy is of what is on disk: what the script's own handles still
  // buffer for the file (or the file a link there leads to) goes out first.
  std::vector<TTextFile*> writers;
  if (const TTextFile* failed = WriteOutWritersOf(w.cb, source, true, writers))
    return ReportFile(w, *failed);
  uint32_t error = 0;
  SetBoolean(w, CopyFileNoReplace(source, ArgOs(w, 2), error));
}
