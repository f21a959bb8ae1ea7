// The composer's host services over a call table: each entry gets what the
// host expects, and a table without an entry is a host that knows nothing.
#include "common/composer/hostcomposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/composer/textcolumn.h"
#include "common/host/hostcallbacks.h"
#include "tests/composer/fixedhost.h"

namespace {

// A global log, because the table entries are captureless lambdas converted to plain function
// pointers; each test clears it first.
std::vector<std::string> calls;

std::string Text(const char16_t* text, int32_t length) {
  // Each UTF-16 unit is narrowed to a char, which is exact only for ASCII.
  return std::string(text, text + length);  // the tests use ASCII only
}

HostCallbacks RecordingTable() {
  HostCallbacks t{};
  // Head is the count of entries the host supplies, and kHostEntryCount claims all of them.
  t.Head = kHostEntryCount;
  t.HostSetRotation = [](HostRecord*, float degrees) {
    calls.push_back("rotation " + std::to_string(static_cast<int>(degrees)));
  };
  t.HostSetColour = [](HostRecord*, uint8_t r, uint8_t g, uint8_t b) {
    calls.push_back("colour " + std::to_string(r) + " " + std::to_string(g) + " " +
                    std::to_string(b));
  };
  t.HostCreateFont = [](HostRecord*, const ShortString* face, int32_t size, const char* charset,
                        int32_t weight, int32_t style, int32_t zero) -> HostHandle {
    calls.push_back("create " + ShortText(*face) + " " + std::to_string(size) + " " + charset +
                    " " + std::to_string(weight) + " " + std::to_string(style) + " " +
                    std::to_string(zero));
    // Every created font gets handle 7, so the expected log can name it.
    return 7;
  };
  t.HostReleaseFont = [](HostRecord*, HostHandle* font) {
    calls.push_back("release " + std::to_string(*font));
    *font = 0;
  };
  t.HostMeasureText = [](HostRecord*, const char16_t* text, int32_t length, HostHandle font,
                         int32_t mode, HostRect* box) {
    calls.push_back("measure " + Text(text, length) + " " + std::to_string(font) + " " +
                    std::to_string(mode));
    *box = {0, -80, 100, 20};
  };
  t.HostGetFontMetric = [](HostHandle font, int32_t index) {
    calls.push_back("metric " + std::to_string(font) + " " + std::to_string(index));
    // Index 13 answers the ascent 80 and any other index the descent 20; the composer asks for 13
    // and then 14.
    return index == 13 ? 80 : 20;
  };
  t.HostDrawText = [](HostRecord*, const char16_t* text, int32_t length, HostHandle font, int32_t x,
                      int32_t y, const int16_t* advances) {
    calls.push_back("draw " + Text(text, length) + " " + std::to_string(font) + " " +
                    std::to_string(x) + " " + std::to_string(y) + " " +
                    (advances ? std::to_string(advances[0]) : "as text"));
  };
  return t;
}

TEST(HostComposer, CallsEachEntryAsTheHostExpects) {
  calls.clear();
  HostCallbacks table = RecordingTable();
  HostRecord record{};
  record.Callbacks = &table;
  {
    TLMCompositor column(&record, std::make_unique<TFixedPitch>());
    column.SetStyle(u"bold");
    column.SetColour(9, 8, 7);
    column.AddText(u"ab");
    column.composeColumn(1000, kAlignLeft);
    column.displayColumn(10, 20);
  }
  // "bold" reaches the host as weight 3 at 1200 hundredths of a point. Composing measures each
  // character alone in mode 2. Displaying sets rotation and colour again and creates a fresh font
  // before drawing.
  const std::vector<std::string> expected = {
      "rotation 0",
      "colour 9 8 7",
      "create Arial 1200 19U 3 0 0",
      "metric 7 13",
      "metric 7 14",
      "measure a 7 2",
      "measure b 7 2",
      "rotation 0",
      "rotation 0",  // display: the column's angle
      "release 7",
      "colour 9 8 7",
      "create Arial 1200 19U 3 0 0",
      "draw ab 7 10 120 as text",  // the host sets the run as TEXT sets a text
      "release 7",  // with the composer
  };
  EXPECT_EQ(calls, expected);
}

TEST(HostComposer, FaceNamesReachTheHostAsShortStrings) {
  calls.clear();
  HostCallbacks table = RecordingTable();
  HostRecord record{};
  record.Callbacks = &table;
  THostComposer host(&record);
  // 254 ASCII bytes and a two-byte character across the 255-byte limit.
  const std::string face = std::string(254, 'F') + "\xC3\xA9";
  // 255 bytes would split the two-byte character, so the face is cut at 254 bytes, just before it.
  host.CreateFont(face, 1000, 0, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "create " + std::string(254, 'F') + " 1000 19U 0 1 0");
}

TEST(HostComposer, AMissingEntryIsAHostThatKnowsNothing) {
  calls.clear();
  HostCallbacks table = RecordingTable();
  // A Head of 30 marks entries from 30 on as absent, even though the table fills them in.
  table.Head = 30;  // entries 0 to 29: drawing text, but no rotation, fonts or measuring
  table.HostGetFontMetric = nullptr;
  HostRecord record{};
  record.Callbacks = &table;
  THostComposer host(&record);
  host.SetRotation(90);
  // Absent entries give a zero handle, metric and box, and releasing still zeroes the caller's
  // handle.
  EXPECT_EQ(host.CreateFont("Arial", 1200, 0, 0), 0u);
  EXPECT_EQ(host.GetFontMetric(7, TFontMetric::Ascent), 0);
  const char16_t a = u'a';
  EXPECT_EQ(host.MeasureText(&a, 1, 7).right, 0);
  TComposerFont font = 7;
  host.ReleaseFont(font);
  EXPECT_EQ(font, 0u);
  const int16_t advance = 100;
  host.DrawText(&a, 1, 7, 1, 2, &advance);
  EXPECT_EQ(calls, (std::vector<std::string>{"draw a 7 1 2 100"}));

  // With no record at all nothing reaches the table, so the log keeps only the one draw.
  THostComposer none(nullptr);
  none.SetColour(1, 2, 3);
  none.DrawText(&a, 1, 7, 1, 2, &advance);
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
