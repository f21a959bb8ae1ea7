// symscan.LMP reading symbols from the host's page image: symbols made by
// qrencode, read through `lumeta run` to the exact text, and every outcome
// of the action (status text, field value, host log).
#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "plugins/symscan/fieldpixelgrid.h"
#include "plugins/symscan/qrreader.h"
#include "qrhost.h"

namespace {

// A qrencode symbol as a page image file: the matrix at `scale` pixels per
// module with a quiet zone of four modules. The size of the image's side.
int SymbolPage(const ScratchDir& dir, const std::string& name, const TStructure& modules,
               double scale) {
  const TStructure grid = qrtest::Render(modules, scale);
  qrtest::Spill(dir.File(name), qrtest::Pbm(grid));
  return static_cast<int>(grid.size());
}

struct LumetaOutput {
  int code = -1;
  nlohmann::json values;
  std::string log;
};

LumetaOutput RunLumetaProgram(const ScratchDir& dir, const std::string& doc,
                              const std::string& options = "") {
  const std::string out = dir.File("values.json"), err = dir.File("log.txt");
  LumetaOutput r;
  r.code = std::system(
      (std::string(QV3_BIN_DIR) + "/lumeta run " + doc + options + " >" + out + " 2>" + err)
          .c_str());
  r.values = nlohmann::json::parse(ReadWhole(out), nullptr, false);
  r.log = ReadWhole(err);
  return r;
}

struct EncodedCase {
  const char* what;
  std::string text;
  std::string options;  // qrencode's
  double scale;
  int minSide;  // modules per side at least (versions 7 and up: 45)
};

TEST(SymscanThroughLumeta, ReadsQrencodeSymbolsToTheExactText) {
  const EncodedCase cases[] = {
      {"numeric", "01234567890123456789", "-l M", 4, 21},
      {"alphanumeric", "HELLO WORLD $%*+-./:", "-l Q", 5, 21},
      {"byte", "hello, world!", "-l L", 3, 21},
      {"utf-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC",
       "-l M", 4.5, 21},
      {"two segments", "12345678901234567890123456789012345abcdefgh", "-l L", 4, 21},
      {"version 7, four blocks", std::string(90, 'k') + "!", "-v 7 -l M", 4, 45},
      {"version 10 and up, level Q", std::string(200, 'q') + "0123456789ABCDEF", "-l Q", 3, 57},
      {"level H", "LEVEL H 0123456789 symbol", "-l H", 6, 21},
      {"odd scale", "scaled by 3.7 pixels", "-l M", 3.7, 21},
  };
  ScratchDir dir;
  std::string fields, pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const EncodedCase& c = cases[i];
    const TStructure modules = qrtest::Qrencode(c.text, c.options);
    ASSERT_GE(static_cast<int>(modules.size()), c.minSide) << c.what;
    const std::string image = "symbol" + std::to_string(i) + ".pbm";
    const int side = SymbolPage(dir, image, modules, c.scale);
    // Each symbol on a page of its own, the field a little larger than it.
    pages += std::string(i ? ", " : "") + "{\"width\": " + std::to_string(side + 100) +
             ", \"height\": " + std::to_string(side + 100) + ", \"image\": \"" + image + "\"}";
    fields += std::string(i ? ", " : "") + "{\"name\": \"F" + std::to_string(i) +
              "\", \"page\": " + std::to_string(i + 1) + ", \"rect\": [0, 0, " +
              std::to_string(side + 40) + ", " + std::to_string(side + 40) +
              "], \"plugin\": \"symscan.LMP\"}";
  }
  const std::string doc =
      dir.Write("doc.json", "{\"pages\": [" + pages + "], \"fields\": [" + fields + "]}");
  const LumetaOutput r = RunLumetaProgram(dir, doc);
  EXPECT_EQ(r.code, 0) << r.log;
  ASSERT_TRUE(r.values.is_object()) << r.log;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(r.values.value("F" + std::to_string(i), std::string("(missing)")), cases[i].text)
        << cases[i].what;
  // Nothing failed: no field reported anything.
  EXPECT_EQ(r.log.find("QRCode"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("lumeta: field"), std::string::npos) << r.log;
}

// One field's script draws a symbol, the next field reads it back, and the
// page lumeta writes is read by both judges: all to the script's text.
TEST(SymscanThroughLumeta, ASymbolDrawnByAFieldIsReadByTheNextAndByTheJudges) {
  const std::string text = "drawn and read 2026: lumeta";
  ScratchDir dir;
  const std::string doc = dir.Write(
      "doc.json",
      qrhost::PageDocument(
          1000, 1000, "",
          "{\"name\": \"DRAW\", \"rect\": [0, 0, 10, 10], \"plugin\": \"evaluate.LMP\", "
          "\"config\": \"FLAGS: 8EXPR: QRCODE(200, 200, '" +
              text + "', 8, 'M')\"}, " + qrhost::SymscanField("READ", 150, 150, 700, 700)));
  const LumetaOutput r = RunLumetaProgram(dir, doc, " --out " + dir.File("pages"));
  EXPECT_EQ(r.code, 0) << r.log;
  ASSERT_TRUE(r.values.is_object()) << r.log;
  EXPECT_EQ(r.values.value("DRAW", ""), "232");  // version 3: 29 modules of 8 pixels
  EXPECT_EQ(r.values.value("READ", ""), text);
  const std::string png = dir.File("pages/page-001.png");
  EXPECT_EQ(qrtest::Run("zbarimg -q --raw -Sbinary " + png + " 2>/dev/null"), text);
  EXPECT_EQ(qrtest::Run("ZXingReader -bytes -format QRCode " + png + " 2>/dev/null"), text);
}

// The largest symbols QRCODE draws, at the smallest module size, come back
// whole through the host: 2953 bytes in version 40-L, 1273 in 40-H.
TEST(SymscanThroughLumeta, TheLargestDrawnSymbolsAreReadWhole) {
  const std::string piece = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXY";
  struct Case {
    size_t length;
    const char* level;
  } cases[] = {{2953, "L"}, {1273, "H"}};
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < c.length) text += piece;
    text.resize(c.length);
    ScratchDir dir;
    const std::string draw = "T := '" + piece + "'; S := ''; FOR I := 1 TO " +
                             std::to_string(c.length / piece.size() + 1) +
                             " DO S := S + T; S := COPY(S, 1, " + std::to_string(c.length) +
                             "); RESULT := QRCODE(100, 100, S, 3, '" + c.level + "')";
    const std::string doc = dir.Write(
        "doc.json", qrhost::PageDocument(
                        800, 800, "",
                        "{\"name\": \"DRAW\", \"rect\": [0, 0, 10, 10], \"plugin\": "
                        "\"evaluate.LMP\", \"config\": \"FLAGS: 8EXPR: " +
                            draw + "\"}, " + qrhost::SymscanField("READ", 50, 50, 750, 750)));
    const LumetaOutput r = RunLumetaProgram(dir, doc);
    ASSERT_TRUE(r.values.is_object()) << r.log;
    EXPECT_EQ(r.values.value("DRAW", ""), "531") << r.log;  // 177 modules of 3 pixels
    EXPECT_EQ(r.values.value("READ", ""), text) << c.level << r.log;
  }
}

// The text ZXingReader finds in an image, as UTF-8 (its "Text:" line), or
// empty when it finds none.
std::string ZxingText(const std::string& image) {
  const std::string out = qrtest::Run("ZXingReader -format QRCode " + image + " 2>/dev/null");
  const size_t line = out.find("Text:");
  if (line == std::string::npos) return "";
  const size_t open = out.find('"', line), end = out.find('\n', line);
  const size_t close = out.rfind('"', end);
  if (open == std::string::npos || close == std::string::npos || close <= open) return "";
  return out.substr(open + 1, close - open - 1);
}

// Byte data that is not UTF-8 (Latin-1 from older encoders, Windows-1252) is
// read as Windows-1252 as a whole text; the field value is UTF-8 either way.
TEST(SymscanThroughLumeta, ByteDataThatIsNotUtf8IsReadAsWindows1252) {
  struct Case {
    const char* what;
    std::string bytes;     // what qrencode -8 puts in the symbol
    std::string expected;  // the field value, UTF-8
    bool judged;           // ZXingReader reads it to the same text
  };
  std::string twoBytes;
  for (int i = 0; i < 200; ++i) twoBytes += "\xC3\xBC";
  const Case cases[] = {
      {"Latin-1", "Gr\xFC\xDF" "e aus K\xF6ln", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", true},
      {"Windows-1252 beyond Latin-1", "5 \x80, \x84gut\x93",
       "5 \xE2\x82\xAC, \xE2\x80\x9Egut\xE2\x80\x9C", false},
      // One byte that breaks UTF-8 makes the whole text Windows-1252.
      {"UTF-8 and a stray byte", "\xC3\xBC \xFC", "\xC3\x83\xC2\xBC \xC3\xBC", false},
      {"UTF-8 stays", "\xC3\xBC \xE2\x82\xAC", "\xC3\xBC \xE2\x82\xAC", true},
      // 200 characters of two bytes each: longer than a short string once
      // converted, and kept whole.
      {"long after the conversion", std::string(200, '\xFC'), twoBytes, false},
  };
  ScratchDir dir;
  std::string fields, pages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TStructure modules = qrtest::Qrencode(cases[i].bytes, "-8 -l L");
    ASSERT_GE(modules.size(), 21u) << cases[i].what;
    const std::string image = "symbol" + std::to_string(i) + ".pbm";
    const int side = SymbolPage(dir, image, modules, 4);
    pages += std::string(i ? ", " : "") + "{\"width\": " + std::to_string(side) +
             ", \"height\": " + std::to_string(side) + ", \"image\": \"" + image + "\"}";
    fields += std::string(i ? ", " : "") + "{\"name\": \"F" + std::to_string(i) +
              "\", \"page\": " + std::to_string(i + 1) + ", \"rect\": [0, 0, " +
              std::to_string(side) + ", " + std::to_string(side) + "], \"plugin\": \"symscan.LMP\"}";
  }
  const std::string doc =
      dir.Write("doc.json", "{\"pages\": [" + pages + "], \"fields\": [" + fields + "]}");
  const LumetaOutput r = RunLumetaProgram(dir, doc, " --out " + dir.File("pages"));
  EXPECT_EQ(r.code, 0) << r.log;
  ASSERT_TRUE(r.values.is_object()) << r.log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(r.values.value("F" + std::to_string(i), std::string("(missing)")), c.expected)
        << c.what;
    if (c.judged) {
      const std::string number = std::to_string(i + 1);
      const std::string page = "pages/page-" + std::string(3 - number.size(), '0') + number + ".png";
      EXPECT_EQ(ZxingText(dir.File(page)), c.expected) << c.what;
    }
  }
}

// A symbol with modules of the data region inverted: within the correction
// limit it reads to the text, beyond it the field becomes "?" and never a
// wrong text.
TEST(SymscanThroughLumeta, DamageBeyondTheLimitFailsWithoutAMisread) {
  const std::string text = "DAMAGE TEST 2026";
  TStructure modules = qrtest::Qrencode(text, "-v 1 -l L");
  ASSERT_EQ(modules.size(), 21u);
  TStructure lightly = modules, heavily = modules;
  // Bottom-right codeword region: two modules stay correctable, a block of
  // 6 x 12 modules is far beyond the seven error-correction codewords.
  for (int c : {19, 20}) lightly[20][c] = lightly[20][c] == '1' ? '0' : '1';
  for (int r = 9; r < 21; ++r)
    for (int c = 9; c < 15; ++c) heavily[r][c] = heavily[r][c] == '1' ? '0' : '1';

  ScratchDir dir;
  const int side = SymbolPage(dir, "light.pbm", lightly, 4);
  SymbolPage(dir, "heavy.pbm", heavily, 4);
  const std::string size = std::to_string(side);
  const std::string doc = dir.Write(
      "doc.json", "{\"pages\": [{\"width\": " + size + ", \"height\": " + size +
                      ", \"image\": \"light.pbm\"}, {\"width\": " + size + ", \"height\": " + size +
                      ", \"image\": \"heavy.pbm\"}], \"fields\": [" +
                      qrhost::SymscanField("LIGHT", 0, 0, side, side) +
                      ", {\"name\": \"HEAVY\", \"page\": 2, \"rect\": [0, 0, " + size + ", " +
                      size + "], \"plugin\": \"symscan.LMP\"}" +
                      ", {\"name\": \"X\\u001b[31mRED\\u0007\", \"page\": 2, \"rect\": [0, 0, " + size + ", " +
                      size + "], \"plugin\": \"symscan.LMP\"}]}");
  const LumetaOutput r = RunLumetaProgram(dir, doc);
  ASSERT_TRUE(r.values.is_object()) << r.log;
  EXPECT_EQ(r.values.value("LIGHT", ""), text);
  EXPECT_EQ(r.values.value("HEAVY", ""), "?");
  EXPECT_NE(r.log.find("?QRCODE -HEAVY too many errors"), std::string::npos) << r.log;
  // A name's control characters reach the terminal escaped in the
  // plug-in's message too.
  EXPECT_EQ(r.log.find_first_of("\x1b\x07"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("?QRCODE -X\\u001b[31mRED\\u0007 too many errors"), std::string::npos) << r.log;
}

// ---- the action's outcomes, with the host in this process -----------------------

struct ActionRun {
  std::string status;
  std::string value;
  std::vector<std::string> messages;
  std::vector<std::string> calls;
};

ActionRun Act(LumetaHost& host, const std::string& field, bool viewRect = true,
              int32_t capacity = 255) {
  auto symscan = LoadPlugin("symscan.LMP");
  if (!symscan) return {};
  if (!viewRect) host.SetCapabilities(kCapInputFilters, kCapPageImages, 0, 0);
  std::string error;
  auto f = PluginField::Create(*symscan, host, host.FieldHandle(field), error);
  EXPECT_TRUE(f) << error;
  if (!f) return {};
  host.EnableCallLog(true);
  ActionRun r;
  r.status = f->Act(capacity);
  r.value = host.FieldOf(host.FieldHandle(field))->value;
  r.messages = host.Messages();
  r.calls = host.CallLog();
  return r;
}

// A page with one symbol at (100, 100), and fields placed around it.
std::unique_ptr<LumetaHost> SymbolHost(const ScratchDir& dir, const std::string& text,
                                       const std::string& fields) {
  const TStructure modules = qrtest::Qrencode(text, "-l M");
  const TStructure grid = qrtest::Render(modules, 4, 0);
  TStructure page(400, TQRRow(400, ' '));
  for (size_t r = 0; r < grid.size(); ++r) page[100 + r].replace(100, grid[r].size(), grid[r]);
  qrtest::Spill(dir.File("page.pbm"), qrtest::Pbm(page));
  return HostFor(dir, qrhost::PageDocument(400, 400, "page.pbm", fields));
}

TEST(SymscanAction, StoresTheTextAndRestoresTheView) {
  ScratchDir dir;
  auto host = SymbolHost(dir, "in the field", qrhost::SymscanField("Q", 60, 60, 300, 300));
  ASSERT_TRUE(host);
  const HostRect before{1, 2, 3, 4};
  host->Callbacks()->HostSetViewRect(&before, 7);
  const ActionRun r = Act(*host, "Q");
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(r.value, "in the field");
  EXPECT_TRUE(r.messages.empty());
  HostRect after{};
  EXPECT_EQ(host->Callbacks()->HostGetViewRect(&after), 7);
  EXPECT_EQ(after.left + after.top + after.right + after.bottom, 10);
  // The page was rendered within the field at 600 dpi with the view flags,
  // and given back.
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "HostRenderPageImage(600, 22528)"),
            r.calls.end());
  EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(),
                          [](const std::string& c) { return c.rfind("HostFreeImage(", 0) == 0; }),
            1);
}

TEST(SymscanAction, WithoutTheViewRectangleTheWholePageIsRendered) {
  ScratchDir dir;
  auto host = SymbolHost(dir, "whole page", qrhost::SymscanField("Q", 60, 60, 300, 300));
  ASSERT_TRUE(host);
  const ActionRun r = Act(*host, "Q", false);
  EXPECT_EQ(r.value, "whole page");
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "HostRenderPageImage(600, 6144)"),
            r.calls.end());
  for (const std::string& c : r.calls) EXPECT_EQ(c.find("ViewRect"), std::string::npos) << c;
}

// A text longer than a short string goes to the field whole, through the
// host's field-text entry; a host without that entry gets no part of it.
TEST(SymscanAction, ALongTextIsKeptWholeOrNotAtAll) {
  ScratchDir dir;
  const std::string text = std::string(200, 'a') + std::string(100, 'b');
  auto host = SymbolHost(dir, text, qrhost::SymscanField("Q", 0, 0, 400, 400));
  ASSERT_TRUE(host);
  const ActionRun whole = Act(*host, "Q");
  EXPECT_EQ(whole.value, text);
  EXPECT_EQ(whole.status, "");

  host->Callbacks()->Head = kEntryHostSetFieldText;  // entries 0 to 75
  const ActionRun older = Act(*host, "Q");
  EXPECT_EQ(older.value, "?");
  const std::string why = "QRCode READ ERROR - Text longer than the field value holds (255 bytes)";
  EXPECT_EQ(older.status, why);
  EXPECT_EQ(older.messages, std::vector<std::string>{why});
}

struct FailureCase {
  const char* what;
  HostRect rect;
  bool viewRect;
  const char* status;
};

// Every failure: the field becomes "?", the reason is the status text and goes
// to the host's log.
TEST(SymscanAction, FailuresStoreAQuestionMarkAndSayWhy) {
  const FailureCase cases[] = {
      {"no symbol in the field",
       {0, 0, 90, 90},
       true,
       "QRCode READ ERROR - Could not locate symbol"},
      {"zero width", {150, 60, 150, 300}, true, "QRCode READ ERROR - Could not locate symbol"},
      {"zero height", {60, 150, 300, 150}, false, "QRCode READ ERROR - Could not locate symbol"},
      {"right of the rendered image",
       {500, 0, 700, 400},
       false,
       "QRCode READ ERROR - Could not locate symbol"},
      {"upside-down extreme rectangle",
       {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
       false,
       "QRCode READ ERROR - Could not locate symbol"},
      // Outside the page the host renders nothing at all.
      {"no page image", {1000, 1000, 1200, 1200}, true, "QRCode READ ERROR - No page image"},
  };
  for (const FailureCase& c : cases) {
    ScratchDir dir;
    auto host =
        SymbolHost(dir, "x", "{\"name\": \"F\", \"rect\": [0, 0, 1, 1], \"value\": \"old\"}");
    ASSERT_TRUE(host);
    auto symscan = LoadPlugin("symscan.LMP");
    ASSERT_TRUE(symscan);
    if (!c.viewRect) host->SetCapabilities(kCapInputFilters, kCapPageImages, 0, 0);
    PluginInstanceHead inst{};
    symscan->DllInterface(&inst, host->Record());
    inst.ObjectHandle = host->FieldHandle("F");
    ShortString status = MakeShort("old status");
    symscan->Action(&status, 255, &inst, 0, 0, 0, 0, 0, 0, 0, c.rect.left, c.rect.top, c.rect.right,
                    c.rect.bottom, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(ShortText(status), c.status) << c.what;
    EXPECT_EQ(host->FieldOf(inst.ObjectHandle)->value, "?") << c.what;
    ASSERT_EQ(host->Messages().size(), 1u) << c.what;
    EXPECT_EQ(host->Messages()[0], c.status) << c.what;
  }
}

TEST(SymscanAction, TheStatusTextIsCutToItsCapacity) {
  ScratchDir dir;
  auto host = SymbolHost(dir, "x", qrhost::SymscanField("F", 0, 0, 50, 50));
  ASSERT_TRUE(host);
  const ActionRun r = Act(*host, "F", true, 0x100 + 14);  // only the low byte counts
  EXPECT_EQ(r.status, "QRCode READ ER");
  EXPECT_EQ(r.value, "?");
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "QRCode READ ER");
}

// Rectangles from the far ends of the 32-bit range are clamped to the page:
// the whole page is read, or, turned inside out, nothing of it.
TEST(SymscanAction, ExtremeRectanglesAreClampedToThePage) {
  for (bool viewRect : {true, false}) {
    ScratchDir dir;
    auto host = SymbolHost(
        dir, "x",
        "{\"name\": \"ALL\", \"rect\": [-2147483648, -2147483648, 2147483647, 2147483647],"
        " \"plugin\": \"symscan.LMP\"}");
    ASSERT_TRUE(host);
    EXPECT_EQ(Act(*host, "ALL", viewRect).value, "x") << viewRect;
  }
}

}  // namespace
