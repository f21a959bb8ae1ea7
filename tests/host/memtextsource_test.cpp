// The memory text source that typed expressions are compiled from.
#include "common/files/memtextsource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Points at the string's own characters without copying them, so each string must outlive the
// source that reads it.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(MemTextSource, ReadsTheTextThenZeroAtTheEnd) {
  const std::string text = "AB";
  TMemTextSource src;
  ASSERT_TRUE(src.OpenMemory(Bytes(text), 2));
  EXPECT_EQ(src.Size(), 2);
  EXPECT_FALSE(src.Eof());
  EXPECT_EQ(src.ReadByte(), 'A');
  EXPECT_EQ(src.ReadByte(), 'B');
  EXPECT_EQ(src.position, 2);
  EXPECT_TRUE(src.Eof());
  EXPECT_EQ(src.ReadByte(), 0);
  EXPECT_EQ(src.position, 2) << "reading past the end does not advance";
  EXPECT_TRUE(src.Eof());
  // Reading past the end returns 0 without setting an error.
  EXPECT_EQ(src.error, 0);
  // GotoByte restores what the failed refill emptied.
  ASSERT_TRUE(src.GotoByte(0));
  EXPECT_FALSE(src.Eof());
  EXPECT_EQ(src.ReadByte(), 'A');
  EXPECT_EQ(text, "AB");
}

TEST(MemTextSource, AnEmptyTextIsAtItsEndAtOnce) {
  TMemTextSource src;
  // A null text of length zero opens; GotoByte(0) then fails because even offset 0 lies outside an
  // empty text.
  ASSERT_TRUE(src.OpenMemory(nullptr, 0));
  EXPECT_TRUE(src.Eof());
  EXPECT_EQ(src.ReadByte(), 0);
  EXPECT_FALSE(src.GotoByte(0));
}

TEST(MemTextSource, GotoByteOutsideTheTextChangesNothing) {
  const std::string text = "AB";
  TMemTextSource src;
  src.OpenMemory(Bytes(text), 2);
  src.ReadByte();
  // Offset 2 equals the size, so like -1 and 70000 it is outside the text; each refusal must leave
  // position 1 and readIndex 2 as the first read left them.
  for (int32_t target : {2, -1, 70000}) {
    EXPECT_FALSE(src.GotoByte(target)) << target;
    EXPECT_EQ(src.position, 1);
    EXPECT_EQ(src.readIndex, 2);
  }
  EXPECT_EQ(src.ReadByte(), 'B');
  // Steps back over the 'B' just read, so the next read returns it again.
  src.UnreadByte();
  EXPECT_EQ(src.ReadByte(), 'B');
}

TEST(MemTextSource, CloseAndDoneLeaveTheCallersTextAlone) {
  std::string text = "x := 1;";
  {
    TMemTextSource src;
    // The cast is there because OpenMemory takes a 16-bit length.
    src.OpenMemory(Bytes(text), static_cast<uint16_t>(text.size()));
    EXPECT_TRUE(src.GotoByteForWrite(3));  // only recorded: nothing is ever written
    EXPECT_EQ(src.ReadByte(), 'x');
  }
  EXPECT_EQ(text, "x := 1;");
  TMemTextSource closed;
  closed.OpenMemory(Bytes(text), static_cast<uint16_t>(text.size()));
  // Closing reports success and only sets the mode; the caller's string stays as it was.
  EXPECT_TRUE(closed.Close());
  EXPECT_EQ(closed.mode, kModeClosed);
  EXPECT_EQ(text, "x := 1;");
}

}  // namespace
