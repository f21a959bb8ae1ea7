/*
 * Buffered 8-bit text file records over the platform's Sys file calls, the control block's table
 * of them, a CSV record reader built on ReadLine, and a line-break converter for UTF-16 text. Each
 * record owns one 64 KiB buffer: a read window from pos_ to end_ while reading, and end_ pending
 * bytes while writing. Bind resets it, Fill refills it for ReadLine and AtEof, and Flush empties
 * it for WriteLine, Close, MoveToEnd and FollowTo. error_ is cleared only by Bind, so a recorded
 * error stays visible through errorCode() after the call that failed.
 */
#include "engine/builtins/textfile.h"

#include <cmath>
#include <cstring>

#include "common/text/lexical.h"
#include "engine/generalformat.h"
#include "engine/output.h"
#include "platform/syserror.h"

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kEndOfText = 0x1A;

// CSV limits: a quoted field may run over at most this many lines and grow to
// at most this many characters; a record that goes beyond is refused with the
// limit it met (the rest of the file would be read from inside the field).
constexpr int kCsvMaxLines = 100;
constexpr size_t kCsvMaxField = 30000;
constexpr std::string_view kCsvTooManyLines = "a quoted field runs over more than 100 lines";
constexpr std::string_view kCsvTooLong = "a quoted field is longer than 30000 characters";
// How much of a line's rest is looked at after a closing quote.
constexpr size_t kCsvTailLook = 255;

}  // namespace

TTextFile::~TTextFile() { Close(); }

bool TTextFile::Bind(const std::string& name, TState state, SysAccess access, SysCreation creation) {
  // Closing first writes out and releases whatever the record was bound to, so a slot can be
  // reopened in place.
  Close();
  name_ = name;
  error_ = 0;
  // Only a writer may have the empty name; it gets no handle and sends its lines to ScriptOutput.
  if (state == TState::Writing && name.empty()) {
    console_ = true;
  } else {
    SysHandle h = SysOpenFile(name, access, creation);
    if (h == kNoHandle) {
      error_ = SysLastError();
      return false;
    }
    handle_ = h;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  pos_ = end_ = 0;
  eofSeen_ = false;
  state_ = state;
  return true;
}

bool TTextFile::OpenRead(const std::string& name) {
  return Bind(name, TState::Reading, SysAccess::kRead, SysCreation::kOpenExisting);
}

bool TTextFile::Create(const std::string& name) {
  return Bind(name, TState::Writing, SysAccess::kWrite, SysCreation::kCreateAlways);
}

bool TTextFile::Fill() {
  // Fill reads only when the window is used up; once the end or an error has been met, it never
  // reads again until the next Bind.
  if (pos_ < end_) return true;
  if (eofSeen_) return false;
  pos_ = end_ = 0;
  uint32_t got = 0;
  if (!SysReadFile(handle_, buffer_.get(), kBufferSize, got)) {
    error_ = SysLastError();
    if (error_ == 0) error_ = kErrorGenFailure;
    eofSeen_ = true;
    return false;
  }
  if (got == 0) {
    eofSeen_ = true;
    return false;
  }
  end_ = got;
  return true;
}

bool TTextFile::AtEof() {
  if (state_ != TState::Reading) return true;
  if (!Fill()) return true;
  return buffer_[pos_] == kEndOfText;
}

bool TTextFile::ReadLine(std::string& line) {
  line.clear();
  if (state_ != TState::Reading) return false;
  // A 0x1A byte is never consumed, so every later ReadLine and AtEof call stops at it too.
  if (!Fill() || buffer_[pos_] == kEndOfText) return false;
  // Each pass takes the run up to a line break or 0x1A; when the window holds no break, that run
  // is appended and the buffer refilled, so a line may span any number of reads.
  for (;;) {
    const char* start = buffer_.get() + pos_;
    const char* stop = buffer_.get() + end_;
    const char* p = start;
    while (p < stop && *p != kLF && *p != kCR && *p != kEndOfText) ++p;
    // A line is text: past the engine's limit for text it is an error, before
    // an endless one (a device, a file without line breaks) takes the memory.
    if (line.size() + static_cast<size_t>(p - start) > kMaxTextLength) {
      line.clear();
      error_ = kErrorNotEnoughMemory;
      return false;
    }
    line.append(start, p);
    pos_ += p - start;
    if (p < stop) {
      if (*p == kEndOfText) return true;  // 0x1A stays: it ends the file
      ++pos_;
      // A CR in the last byte of the buffer refills to see the next byte, so a CR LF split across
      // two reads is still one break: "ab" CR LF "cd" gives "ab" and then "cd".
      if (*p == kCR && Fill() && buffer_[pos_] == kLF) ++pos_;
      return error_ == 0;
    }
    // When the file ends after text with no line break, that text is returned as the last line.
    if (!Fill()) return error_ == 0;
  }
}

bool TTextFile::Flush() {
  if (end_ == 0) return true;
  bool ok = true;
  if (console_) {
    ScriptOutput().Write(std::string_view(buffer_.get(), end_));
    ScriptOutput().Flush();
  } else {
    size_t done = 0;
    // Writes may be partial, so the loop carries on from what was put; a write of zero bytes
    // counts as a failure.
    while (done < end_) {
      uint32_t put = 0;
      if (!SysWriteFile(handle_, buffer_.get() + done, static_cast<uint32_t>(end_ - done), put) ||
          put == 0) {
        error_ = SysLastError();
        if (error_ == 0) error_ = kErrorDiskFull;
        ok = false;
        break;
      }
      done += put;
    }
  }
  // The buffer is emptied even after a failed write, so those bytes are not tried again.
  end_ = 0;
  return ok;
}

bool TTextFile::WriteLine(std::string_view text) {
  if (state_ != TState::Writing) return false;
  // The console takes each line at once, so that it interleaves with WRITE;
  // console lines end in "\n" like every other console line.
  std::string_view lineEnd = console_ ? std::string_view("\n", 1) : std::string_view("\r\n", 2);
  for (std::string_view part : {text, lineEnd}) {
    while (!part.empty()) {
      // A full buffer is flushed before more is copied; if that flush fails, part of the line
      // stays unwritten and the call returns false.
      if (end_ == kBufferSize && !Flush()) return false;
      size_t n = std::min(part.size(), kBufferSize - end_);
      std::memcpy(buffer_.get() + end_, part.data(), n);
      end_ += n;
      part.remove_prefix(n);
    }
  }
  // A file writer stays buffered until its buffer fills or it is closed, written out, moved or
  // followed.
  return console_ ? Flush() : true;
}

bool TTextFile::WritesTo(const std::string& name, bool followLink) const {
  return state_ == TState::Writing && !console_ && SysIsOpenFile(handle_, name, followLink);
}

bool TTextFile::WriteOut() { return state_ != TState::Writing || Flush(); }

bool TTextFile::MoveToEnd() {
  if (state_ != TState::Writing || console_) return true;
  if (!Flush()) return false;
  if (SysSeekFile(handle_, 0, true)) return true;
  error_ = SysLastError();
  return false;
}

bool TTextFile::FollowTo(const std::string& name) {
  if (state_ != TState::Writing || console_ || !Flush()) return false;
  SysHandle h = SysOpenFile(name, SysAccess::kWrite, SysCreation::kOpenExisting);
  if (h == kNoHandle || !SysSeekFile(h, 0, true)) {
    error_ = SysLastError();
    if (h != kNoHandle) SysCloseFile(h);
    Close();
    return false;
  }
  SysCloseFile(handle_);
  handle_ = h;
  name_ = name;
  return true;
}

bool TTextFile::Close() {
  bool ok = true;
  // Only a writer flushes. A close error is reported only for a writer whose flush succeeded, so
  // it never replaces the flush error; a reader's close error is ignored.
  if (state_ == TState::Writing) ok = Flush();
  if (handle_ != kNoHandle && !SysCloseFile(handle_) && ok && state_ == TState::Writing) {
    error_ = SysLastError();
    ok = false;
  }
  handle_ = kNoHandle;
  console_ = false;
  state_ = TState::Closed;
  pos_ = end_ = 0;
  eofSeen_ = false;
  return ok;
}

int32_t TakeFileSlot(TCB& block) {
  // Takes the lowest slot that is empty or holds a closed record: with slots open, closed, open it
  // returns 1, and with all of them open it appends a new one.
  for (size_t i = 0; i < block.files.size(); ++i)
    if (!block.files[i] || block.files[i]->state() == TTextFile::TState::Closed) {
      if (!block.files[i]) block.files[i] = std::make_shared<TTextFile>();
      return static_cast<int32_t>(i);
    }
  block.files.push_back(std::make_shared<TTextFile>());
  return static_cast<int32_t>(block.files.size() - 1);
}

TTextFile* FileOfHandle(TCB& block, double handle) {
  int64_t h = RoundToInt64(handle);
  if (h < 0 || h >= static_cast<int64_t>(block.files.size())) return nullptr;
  return block.files[static_cast<size_t>(h)].get();
}

bool CloseTextFiles(TCB& block) {
  bool ok = true;
  for (auto& f : block.files)
    if (f) ok = f->Close() && ok;
  return ok;
}

TTextFile* WriteOutWritersOf(TCB& block, const std::string& name, bool followLink,
                             std::vector<TTextFile*>& writers) {
  for (auto& file : block.files)
    if (file && file->WritesTo(name, followLink)) {
      if (!file->WriteOut()) return file.get();
      writers.push_back(file.get());
    }
  return nullptr;
}

namespace {

enum class TCsvState { SkipBlanks, FieldStart, Quoted, Unquoted };

}  // namespace

// States SkipBlanks, FieldStart, Quoted and Unquoted over one line at a time;
// a quoted field may continue on the following lines (joined by LF).
// Unquoted fields and quoted fields that end the line are trimmed; a quoted
// field followed by more than blanks keeps its blanks. A quote still open at
// the end of the file ends the field there, with what it holds.
bool ReadCsvRecord(TTextFile& file, std::string_view separator, TCsvRecord& record) {
  if (separator.empty()) separator = ",";
  const char sep0 = separator[0];
  const size_t sepLen = separator.size();
  record.count = 0;
  record.overLimit = {};
  std::string& line = record.line;
  std::string& field = record.field;
  // When the file has ended without an error, reading goes on with an empty line, which gives a
  // record of zero fields; a blank line also gives zero fields.
  if (!file.ReadLine(line) && file.errorCode() != 0) return false;
  field.clear();
  TCsvState state = TCsvState::SkipBlanks;
  char quote = '\'';
  int lines = 1;
  size_t i = 0;
  auto isSep = [&](size_t at) {
    return line[at] == sep0 && (sepLen == 1 || line.compare(at, sepLen, separator) == 0);
  };
  for (;;) {
    while (i < line.size()) {
      char c = line[i];
      switch (state) {
        case TCsvState::SkipBlanks:
          if (c == '\t' || c == ' ')
            ++i;
          else
            state = TCsvState::FieldStart;
          break;
        case TCsvState::FieldStart:
          if (c == '"' || c == '\'') {
            quote = c;
            ++i;
            state = TCsvState::Quoted;
          } else if (isSep(i)) {
            record.Add(field);
            field.clear();
            i += sepLen;
            state = TCsvState::SkipBlanks;
          } else {
            field.assign(1, c);
            ++i;
            state = TCsvState::Unquoted;
          }
          break;
        case TCsvState::Unquoted:
          if (isSep(i)) {
            record.Add(TrimControls(field));
            field.clear();
            i += sepLen;
            state = TCsvState::SkipBlanks;
          } else {
            // a plain field: take the run up to the next separator at once
            size_t stop = line.find(sep0, i);
            if (stop == std::string::npos) stop = line.size();
            // The search finds only the separator's first character. When that character begins no
            // full separator, it is taken alone so the scan moves on: with the separator ||, the
            // text a|b is one field.
            if (stop == i) stop = i + 1;
            field.append(line, i, stop - i);
            i = stop;
          }
          break;
        case TCsvState::Quoted:
          // A doubled quote inside the field reads as one quote: 'it''s' gives it's.
          if (c == quote && i + 1 < line.size() && line[i + 1] == quote) {
            field += quote;
            i += 2;
          } else if (c == quote) {
            lines = 1;
            state = TCsvState::SkipBlanks;
            const std::string_view tail = std::string_view(line).substr(i, kCsvTailLook);
            // The field is added here, trimmed, only when nothing but the quote is left on the
            // line after trimming. Otherwise it waits and is added untrimmed at the next
            // separator: " ab " , c gives " ab " and c, but " ab " at the end of a line gives ab.
            if (TrimControls(tail) == std::string_view(&quote, 1)) record.Add(TrimControls(field));
            ++i;
          } else {
            size_t stop = line.find(quote, i);
            if (stop == std::string::npos) stop = line.size();
            field.append(line, i, stop - i);
            i = stop;
          }
          break;
      }
    }
    if (state == TCsvState::Quoted) {
      // The line ended inside quotes. The checks run in this order: read error, end of file, line
      // count; then the next line is read and joined on with an LF.
      ++lines;
      if (file.errorCode() != 0) return false;
      if (file.AtEof()) {
        record.Add(field);
        return true;
      }
      // lines counts the lines the field spans, starting from 1, so a field that would need a
      // 101st line is refused.
      if (lines > kCsvMaxLines) {
        record.overLimit = kCsvTooManyLines;
        return true;
      }
      field += kLF;
      if (!file.ReadLine(line) && file.errorCode() != 0) return false;
      if (field.size() > kCsvMaxField) {
        record.overLimit = kCsvTooLong;
        return true;
      }
      i = 0;
      continue;
    }
    // A line that ends right after a separator adds no empty field: a, gives one field.
    if (state == TCsvState::Unquoted) record.Add(TrimControls(field));
    return true;
  }
}

// Gives the length ConvertLineBreaks will produce: 2 for each break, with a CR LF pair counting
// once, and 1 for every other unit. "a" CR "b" CR LF gives 6. The style is not read.
size_t CountLineBreaks(std::u16string_view text, uint8_t) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      n += 2;
      ++i;
    } else if (c == u'\r' || c == u'\n' || c == u'\u2028') {
      n += 2;
    } else {
      ++n;
    }
  }
  return n;
}

std::u16string ConvertLineBreaks(std::u16string_view text, uint8_t style) {
  std::u16string out;
  out.reserve(CountLineBreaks(text, style));
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n' || c == u'\u2028') {
      out += u"\r\n";
      // A CR followed by LF is one break; an LF followed by a CR is two.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}
