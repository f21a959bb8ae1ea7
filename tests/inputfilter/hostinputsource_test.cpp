// The host-backed reader and ReadLine, over the stand-in host's input.
#include "inputfilter/hostinputsource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standins/lumeta/host.h"

namespace {

class HostInput : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetEcho(false);
    host.EnableCallLog(true);
    FilterTrace = false;
  }
  // FilterTrace is shared by every test; resetting it keeps the trace test's setting from reaching
  // later tests.
  void TearDown() override { FilterTrace = false; }
  THostInputSource& Serve(const std::string& bytes) {
    host.SetInput(std::vector<uint8_t>(bytes.begin(), bytes.end()), "in.qv3");
    // The reader is made after SetInput and replaces any earlier one, so each case reads its own
    // bytes from position 0.
    reader = std::make_unique<THostInputSource>(host.Record(), nullptr);
    return *reader;
  }

  LumetaHost host{LumetaDocument{}};
  std::unique_ptr<THostInputSource> reader;
};

struct LineCase {
  const char* name;
  std::string bytes;
  std::string line;
  int next;  // the next byte read after the line; -1 at the end of the data
};

// One CR, one LF, or a CR LF or LF CR pair ends a line; a second like end stays for the next read.
// A line keeps at most 255 bytes, and the rest is read next: 255 a's then "bcd" leaves 'b'.
TEST_F(HostInput, ReadLineEndsAtOneLineEndOrPair) {
  const LineCase cases[] = {
      {"CR LF", "HDR\r\nX", "HDR", 'X'},
      {"LF", "HDR\nX", "HDR", 'X'},
      {"LF CR", "HDR\n\rX", "HDR", 'X'},
      {"CR", "HDR\rX", "HDR", 'X'},
      {"CR CR", "HDR\r\rX", "HDR", '\r'},
      {"LF LF", "HDR\n\nX", "HDR", '\n'},
      {"CR LF at the end", "HDR\r\n", "HDR", -1},
      {"no line end: the last byte is kept", "HDR", "HDR", -1},
      {"one byte", "H", "H", -1},
      {"zero bytes", "", "", -1},
      {"a zero byte is text", std::string("A\0B\n", 4), std::string("A\0B", 3), -1},
      {"300 bytes: cut at 255", std::string(255, 'a') + "bcd\r\n", std::string(255, 'a'), 'b'},
      {"255 bytes, then the line end", std::string(255, 'a') + "\r\nX", std::string(255, 'a'),
       '\r'},
  };
  for (const LineCase& c : cases) {
    THostInputSource& r = Serve(c.bytes);
    EXPECT_EQ(ReadLine(r), c.line) << c.name;
    if (c.next < 0) {
      EXPECT_TRUE(r.Eof()) << c.name;
    } else {
      ASSERT_FALSE(r.Eof()) << c.name;
      EXPECT_EQ(r.ReadByte(), c.next) << c.name;
    }
  }
}

TEST_F(HostInput, PositionsAndSizeAreTheHostsToServe) {
  THostInputSource& r = Serve("0123456789");
  // Size stays -1 before and after reads: the reader does not learn the input's length.
  EXPECT_EQ(r.Size(), -1);
  EXPECT_EQ(r.ReadByte(), '0');
  EXPECT_EQ(r.ReadByte(), '1');
  // A move asks the host again from the new position, even within the buffer.
  EXPECT_TRUE(r.GotoByte(7));
  EXPECT_EQ(r.ReadByte(), '7');
  EXPECT_TRUE(r.GotoByte(50));
  EXPECT_TRUE(r.Eof());
  EXPECT_EQ(r.error, 0) << "the end of the data is no error";
  EXPECT_EQ(r.Size(), -1);
  // One 2048-byte read at 0 serves '0' and '1'; each move then reads again at its new position.
  const std::vector<std::string> expected = {"HostReadInput(0, 2048)", "HostReadInput(7, 2048)",
                                             "HostReadInput(50, 2048)"};
  EXPECT_EQ(host.CallLog(), expected);
}

TEST_F(HostInput, WhileTheTraceIsOnEveryReadAndMoveIsTraced) {
  TextChannel* output = StandardOutputChannel();
  // The channel is restored before the check, so later tests see it as it was.
  const TextChannel saved = *output;
  host.TakeOverChannels(nullptr, output);
  FilterTrace = true;
  THostInputSource& r = Serve("ab");
  r.ReadByte();
  r.GotoByte(1);
  r.ReadByte();
  *output = saved;
  // Each buffer read logs READBUF and READBUFx with its position, and each move logs GOTOBYTE.
  EXPECT_EQ(host.ModuleOutput(), "READBUF 0\nREADBUFx 0\nGOTOBYTE 1\nREADBUF 1\nREADBUFx 1\n");
}

}  // namespace
