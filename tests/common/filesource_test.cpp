#include "common/files/filesource.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tempfolder.h"

namespace {

// Records every raw read and every shown error, and shows nothing.
class RecordingSource : public TFileSource {
 public:
  bool ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) override {
    const bool ok = TFileSource::ReadBuf(data, count, got);
    reads.push_back(got);
    return ok;
  }
  void ShowError(const std::string& text) override { shown.push_back(text); }

  std::vector<uint16_t> reads;
  std::vector<std::string> shown;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return s;
}

using FileSource = TempFolder;

TEST_F(FileSource, EmptyFileIsAtItsEndAtOnce) {
  Put("empty", "");
  RecordingSource f;
  ASSERT_TRUE(f.OpenRead(dir_, "empty"));
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.ReadByte(), 0);
  EXPECT_EQ(f.position, 0);
  EXPECT_TRUE(f.shown.empty());
}

TEST_F(FileSource, ByteByByteReadTakesThreeRefills) {
  const std::string data = Pattern(5000);
  Put("f5000", data);
  RecordingSource f;
  ASSERT_TRUE(f.OpenRead(dir_, "f5000"));
  std::string got;
  while (!f.Eof()) got += static_cast<char>(f.ReadByte());
  EXPECT_EQ(got, data);
  EXPECT_EQ(f.position, 5000);
  // The last read is the one that finds the end.
  EXPECT_EQ(f.reads, (std::vector<uint16_t>{2048, 2048, 904, 0}));
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.ReadByte(), 0);
  EXPECT_EQ(f.Size(), 5000);
}

TEST_F(FileSource, GotoByteWithinTheBufferReadsNothing) {
  const std::string data = Pattern(30000);
  Put("f", data);
  RecordingSource f;
  ASSERT_TRUE(f.OpenRead(dir_, "f"));
  for (int i = 0; i < 100; ++i) f.ReadByte();
  ASSERT_EQ(f.reads.size(), 1u);

  EXPECT_TRUE(f.GotoByte(0));
  EXPECT_EQ(f.reads.size(), 1u);
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[0]));
  EXPECT_TRUE(f.GotoByte(2047));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[2047]));
  EXPECT_EQ(f.reads.size(), 1u);

  EXPECT_TRUE(f.GotoByte(20000));  // far: seek and refill
  EXPECT_EQ(f.reads.size(), 2u);
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[20000]));
  EXPECT_EQ(f.position, 20001);

  EXPECT_TRUE(f.GotoByte(3000));  // near, but outside the buffer
  EXPECT_EQ(f.reads.size(), 3u);
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[3000]));
  f.UnreadByte();
  EXPECT_EQ(f.position, 3000);
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[3000]));
  EXPECT_TRUE(f.shown.empty());
}

TEST_F(FileSource, NegativeTargetFailsWith100ReportedOnce) {
  Put("f", Pattern(100));
  RecordingSource f;
  ASSERT_TRUE(f.OpenRead(dir_, "f"));
  EXPECT_FALSE(f.GotoByte(-5000));
  EXPECT_EQ(f.error, 100);
  EXPECT_EQ(f.readIndex, kReadFailed);
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0], "I/O error 100 on " + f.fileName);
  const size_t reads = f.reads.size();
  EXPECT_TRUE(f.Eof());  // failed: no new read
  EXPECT_EQ(f.reads.size(), reads);
  EXPECT_FALSE(f.GotoByte(-1));
  EXPECT_EQ(f.shown.size(), 1u);
  // A good seek clears the mark.
  EXPECT_TRUE(f.GotoByte(10));
  EXPECT_FALSE(f.Eof());
}

TEST_F(FileSource, ReadErrorIsReportedOnceUntilARefillWorks) {
  RecordingSource f;
  ASSERT_TRUE(f.OpenWrite(dir_, "w"));  // cannot be read
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.ReadByte(), 0);
  EXPECT_EQ(f.ReadByte(), 0);
  EXPECT_EQ(f.error, 5);
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0], "Access is denied. " + dir_ + "/w");
}

TEST_F(FileSource, MissingFileFailsQuietly) {
  RecordingSource f;
  EXPECT_FALSE(f.OpenRead(dir_, "absent.qv3"));
  EXPECT_EQ(f.mode, kModeClosed);
  EXPECT_EQ(f.error, 2);
  EXPECT_TRUE(f.shown.empty());
  f.ReportError();
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0], "The system cannot find the file specified. " + dir_ + "/absent.qv3");
  EXPECT_TRUE(f.Close());
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Open(dir_, "x", kModeClosed));
  EXPECT_EQ(f.mode, kModeClosed);
  EXPECT_NE(f.error, 0);
}

TEST_F(FileSource, ReadBlockTakesBufferThenReadsDirectlyOrRefills) {
  const std::string data = Pattern(10000);
  Put("f", data);
  RecordingSource f;
  ASSERT_TRUE(f.OpenRead(dir_, "f"));
  for (int i = 0; i < 100; ++i) f.ReadByte();
  std::string block(5000, '\0');
  // 1948 bytes from the buffer, the remaining 3052 (more than a buffer) directly.
  EXPECT_EQ(f.ReadBlock(reinterpret_cast<uint8_t*>(block.data()), 5000), 5000);
  EXPECT_EQ(block, data.substr(100, 5000));
  EXPECT_EQ(f.reads, (std::vector<uint16_t>{2048, 3052}));
  EXPECT_EQ(f.position, 5100);
  // A small remainder goes through a refill.
  block.assign(500, '\0');
  EXPECT_EQ(f.ReadBlock(reinterpret_cast<uint8_t*>(block.data()), 500), 500);
  EXPECT_EQ(block, data.substr(5100, 500));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[5600]));
  // At the end only what is there arrives.
  ASSERT_TRUE(f.GotoByte(9990));
  EXPECT_EQ(f.ReadBlock(reinterpret_cast<uint8_t*>(block.data()), 500), 10);
}

TEST_F(FileSource, SetLimitCutsTheSizeAndTheBuffer) {
  const std::string data = Pattern(5000);
  Put("f", data);
  RecordingSource f;
  ASSERT_TRUE(f.OpenRead(dir_, "f"));
  for (int i = 0; i < 80; ++i) f.ReadByte();
  f.SetLimit(50);  // behind the position: moves back within the buffer first
  EXPECT_EQ(f.position, 50);
  EXPECT_EQ(f.Size(), 50);
  EXPECT_EQ(f.valid, 50);
  EXPECT_EQ(f.reads.size(), 1u);
  EXPECT_TRUE(f.GotoByte(10));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[10]));
}

TEST_F(FileSource, WrittenBytesArriveWholeAndStayReadable) {
  const std::string data = Pattern(70000);
  {
    TFileSource f;
    ASSERT_TRUE(f.Open(dir_, "w", kModeCreate));
    for (size_t i = 0; i < 3000; ++i) f.WriteByte(static_cast<uint8_t>(data[i]));
    f.WriteBlock(reinterpret_cast<const uint8_t*>(data.data()) + 3000, 100);
    f.WriteBlock(reinterpret_cast<const uint8_t*>(data.data()) + 3100, 66900);
    EXPECT_EQ(f.limit, 70000);
    EXPECT_TRUE(f.Close());
  }
  EXPECT_EQ(Get("w"), data);

  TFileSource f;
  ASSERT_TRUE(f.Open(dir_, "w2", kModeCreate));
  f.WriteBlock(reinterpret_cast<const uint8_t*>("0123456789"), 10);
  EXPECT_TRUE(f.GotoByte(3));  // the pending bytes are written and stay readable
  EXPECT_EQ(f.ReadByte(), '3');
  EXPECT_EQ(Get("w2"), "0123456789");
  EXPECT_TRUE(f.GotoByteForWrite(2));
  f.WriteByte('x');
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(Get("w2"), "01x3456789");
}

// Child process: a size limit of exactly one chunk. The 70000 bytes go out as
// 65280 and 4720: the first write fills the limit exactly, the second is
// refused outright (223) rather than cut short (101).
[[noreturn]] void WriteAcrossChunkLimit(const std::string& dir, rlim_t max, int32_t expected) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{max, max};
  setrlimit(RLIMIT_FSIZE, &limit);
  static uint8_t block[70000];
  RecordingSource f;
  if (!f.OpenWrite(dir, "chunks")) _exit(10);
  const bool ok = f.WriteBuf(block, 70000);
  const bool sizeOk = f.Size() == static_cast<int32_t>(max < 70000 ? max : 70000);
  _exit(ok == (expected == 0) && f.error == expected && sizeOk ? 0 : 11);
}

TEST_F(FileSource, WriteBufSplitsIntoChunksOf65280) {
  EXPECT_EXIT(WriteAcrossChunkLimit(dir_, 65280, 223), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(WriteAcrossChunkLimit(dir_, 69999, kErrorShortWrite), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(WriteAcrossChunkLimit(dir_, 70000, 0), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSource, ReopeningClosesTheOpenFileFirst) {
  RecordingSource f;
  ASSERT_TRUE(f.OpenWrite(dir_, "first"));
  f.WriteByte('x');
  ASSERT_TRUE(f.OpenWrite(dir_, "second"));
  EXPECT_EQ(Get("first"), "x");
}

TEST_F(FileSource, BaseShowErrorWritesToStandardErrorWithTheCaption) {
  TFileSource f;
  EXPECT_FALSE(f.OpenRead(dir_, "gone"));
  ::testing::internal::CaptureStderr();
  f.ReportError();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Corvelin: The system cannot find the file specified. " + dir_ + "/gone\n");
}

TEST_F(FileSource, InnerObjectCarriesTheTransport) {
  const std::string data = Pattern(3000);
  Put("f", data);
  TFileSource source;
  ASSERT_TRUE(source.OpenRead(dir_, "f"));
  RecordingSource outer;
  outer.ClearState(kModeRead);  // open, without a handle of its own
  outer.inner = &source;
  std::string got;
  while (!outer.Eof()) got += static_cast<char>(outer.ReadByte());
  EXPECT_EQ(got, data);
  EXPECT_EQ(outer.Size(), 3000);
  EXPECT_TRUE(outer.GotoByte(2900));
  EXPECT_EQ(outer.ReadByte(), static_cast<uint8_t>(data[2900]));
  EXPECT_TRUE(outer.Close());
  EXPECT_EQ(source.mode, kModeClosed);
  EXPECT_TRUE(outer.shown.empty());
}

// A descendant that serves a text in memory through the buffer, without one
// of its own: the base must neither allocate nor free it.
class TextSource : public TFileSource {
 public:
  explicit TextSource(std::string text) : TFileSource(0), text_(std::move(text)) {
    ClearState(kModeRead);
    buffer = reinterpret_cast<uint8_t*>(text_.data());
    valid = static_cast<uint16_t>(text_.size());
  }
  bool ReadBuf(uint8_t*, uint16_t, uint16_t& got) override {
    got = 0;
    error = 0;
    return true;
  }

 private:
  std::string text_;
};

TEST(FileSourceDescendant, ServesItsOwnMemory) {
  TextSource t("abc");
  EXPECT_EQ(t.bufSize, 0);
  std::string got;
  while (!t.Eof()) got += static_cast<char>(t.ReadByte());
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(t.ReadByte(), 0);
}

// ---- going back over a handle that cannot be positioned ----

class QuietReread : public TRereadSource {
 public:
  void ShowError(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// A pipe holding `data` and then its end, opened by name as a control file
// given as /dev/stdin is.
template <class Source>
bool OpenPipe(Source& f, const std::string& data) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const bool written = write(fds[1], data.data(), data.size()) == static_cast<ssize_t>(data.size());
  close(fds[1]);
  const bool opened = written && f.OpenRead("", "/proc/self/fd/" + std::to_string(fds[0]));
  close(fds[0]);
  return opened;
}

std::string ReadToEnd(TFileSource& f) {
  std::string got;
  while (!f.Eof()) got += static_cast<char>(f.ReadByte());
  return got;
}

TEST(RereadSource, GoesBackOverAPipeToAnyByteItRead) {
  const std::string data = Pattern(5000);
  QuietReread f;
  ASSERT_TRUE(OpenPipe(f, data));
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(ReadToEnd(f), data);
  for (int32_t target : {0, 2047, 2048, 4999, 5000}) {
    ASSERT_TRUE(f.GotoByte(target)) << target;
    EXPECT_EQ(f.position, target);
    EXPECT_EQ(ReadToEnd(f), data.substr(target)) << target;
  }
  // Back within the buffer, and from a part read again further back.
  ASSERT_TRUE(f.GotoByte(100));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[100]));
  ASSERT_TRUE(f.GotoByte(10));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[10]));
  EXPECT_TRUE(f.shown.empty());

  // The base object cannot: its handle cannot be positioned.
  RecordingSource base;
  ASSERT_TRUE(OpenPipe(base, data));
  EXPECT_EQ(ReadToEnd(base), data);
  EXPECT_FALSE(base.GotoByte(0));
  EXPECT_EQ(base.shown.size(), 1u);
}

// ---- the safe save on Close ----

class SafeSave : public TempFolder {
 protected:
  bool WriteWithBackup(const std::string& name, const std::string& text) {
    RecordingSource f;
    if (!f.OpenWrite(dir_, name)) return false;
    f.backup = true;
    f.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    const bool ok = f.Close();
    error = f.error;
    return ok;
  }
  int32_t error = -1;
};

TEST_F(SafeSave, SwapsInTheTmpFileAndKeepsTheWrittenOneAsBackup) {
  Put("memo.TMP", "prepared");
  Put("memo.~TX", "stale backup");
  EXPECT_TRUE(WriteWithBackup("memo.txt", "written"));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Get("memo.txt"), "prepared");
  EXPECT_EQ(Get("memo.~TX"), "written");
  EXPECT_FALSE(Exists("memo.TMP"));
}

TEST_F(SafeSave, WithoutTmpFileTheWrittenDataStayUnderTheirName) {
  EXPECT_FALSE(WriteWithBackup("memo.txt", "written"));
  EXPECT_EQ(error, 2);
  EXPECT_EQ(Get("memo.txt"), "written");
  EXPECT_FALSE(Exists("memo.~TX"));
}

TEST_F(SafeSave, OpeningTheTmpFileItselfLosesNothing) {
  // Name and ".TMP" file are one file: once it is the backup there is no
  // ".TMP" left to swap in, so the backup is moved back.
  EXPECT_FALSE(WriteWithBackup("data.TMP", "written"));
  EXPECT_EQ(error, 2);
  EXPECT_EQ(Get("data.TMP"), "written");
  EXPECT_FALSE(Exists("data.~TM"));
}

TEST_F(SafeSave, PlainCloseTouchesNoOtherFile) {
  Put("memo.TMP", "prepared");
  RecordingSource f;
  ASSERT_TRUE(f.OpenWrite(dir_, "memo.txt"));
  f.WriteByte('w');
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(Get("memo.txt"), "w");
  EXPECT_EQ(Get("memo.TMP"), "prepared");
  EXPECT_FALSE(Exists("memo.~TX"));
}

}  // namespace
