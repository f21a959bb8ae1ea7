// symscan.LMP reading a QR code from a field's region of a page image.
#include <sstream>

#include "common/qr/qrencoder.h"
#include "hostfixture.h"
#include "standins/lumeta/commands.h"

namespace {

// Six pixels per module, so a symbol of n modules covers n*6 pixels from kSymbolAt: 25 modules
// would reach pixel 270.
constexpr int kModule = 6;        // pixels per module
constexpr int kSymbolAt = 120;    // the symbol's top-left corner on the page
constexpr int kPageSize = 600;

// A binary PBM page with the QR symbol of `data` drawn at kSymbolAt.
std::string PageWithSymbol(const std::string& data) {
  uint8_t version = 1;
  TStructure matrix;
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a string.
  // A failed encode is reported, and the test goes on.
  EXPECT_TRUE(QrEncode(data, 1, version, matrix));
  std::string pbm = "P4\n" + std::to_string(kPageSize) + " " + std::to_string(kPageSize) + "\n";
  // A P4 row is padded to whole bytes. 600 pixels fill exactly 75 bytes, so there is no padding
  // here.
  const int rowBytes = (kPageSize + 7) / 8;
  for (int y = 0; y < kPageSize; ++y) {
    std::string row(static_cast<size_t>(rowBytes), '\0');
    for (int x = 0; x < kPageSize; ++x) {
      // Integer division truncates toward zero, so y = 115 gives (115-120)/6 = 0. Without the >=
      // kSymbolAt checks below, the five pixels before the symbol would be drawn as its row or
      // column 0.
      const int r = (y - kSymbolAt) / kModule, c = (x - kSymbolAt) / kModule;
      const bool inside = y >= kSymbolAt && x >= kSymbolAt && r < static_cast<int>(matrix.size()) &&
                          c < static_cast<int>(matrix[0].size());
      // In P4 a set bit is black and the high bit is the leftmost pixel: x = 10 sets 0x80>>2 =
      // 0x20 in byte 1.
      if (inside && matrix[r][c] == '1') row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));  // 1 black
    }
    pbm += row;
  }
  return pbm;
}

TEST(Symscan, ReadsTheSymbolUnderTheFieldAndReportsAFieldWithout) {
  ScratchDir dir;
  dir.Write("page.pbm", PageWithSymbol("Hello from the page"));
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 600, "height": 600, "image": "page.pbm"}],
    "fields": [{"name": "CODE", "rect": [80, 80, 460, 460], "plugin": "symscan.LMP"},
               {"name": "EMPTY", "rect": [500, 500, 590, 590], "plugin": "symscan.LMP", "value": "x"},
               {"name": "FLAT", "rect": [80, 80, 460, 80], "plugin": "symscan.LMP"}]})");
  std::ostringstream out, err;
  // The fields without a symbol report it, which fails the run.
  EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitPartly) << err.str();
  // EMPTY's preset value "x" is replaced by "?" after a failed read. FLAT's region has no height
  // and also reads "?".
  EXPECT_EQ(out.str(), "{\"CODE\":\"Hello from the page\",\"EMPTY\":\"?\",\"FLAT\":\"?\"}\n");
  EXPECT_NE(err.str().find("lumeta: field \"EMPTY\": QRCode READ ERROR - Could not locate symbol"), std::string::npos)
      << err.str();
}

TEST(Symscan, LeavesTheViewAsItFoundIt) {
  ScratchDir dir;
  dir.Write("page.pbm", PageWithSymbol("view"));
  auto host = HostFor(dir, R"({"pages": [{"width": 600, "height": 600, "image": "page.pbm"}],
    "fields": [{"name": "CODE", "rect": [80, 80, 460, 460], "plugin": "symscan.LMP"}]})");
  ASSERT_TRUE(host);
  const HostRect before{1, 2, 3, 4};
  // The view is set to a known rectangle and value before the field acts. Afterwards the same 9
  // and the same corner sum, 1+2+3+4 = 10, must come back.
  host->Callbacks()->HostSetViewRect(&before, 9);
  auto symscan = LoadPlugin("symscan.LMP");
  std::string error;
  auto field = PluginField::Create(*symscan, *host, host->FieldHandle("CODE"), error);
  ASSERT_TRUE(field) << error;
  // An empty result from Act means success, and the decoded text becomes the field's value.
  EXPECT_EQ(field->Act(), "");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("CODE"))->value, "view");
  HostRect after{};
  EXPECT_EQ(host->Callbacks()->HostGetViewRect(&after), 9);
  EXPECT_EQ(after.left + after.top + after.right + after.bottom, 10);
}

}  // namespace
