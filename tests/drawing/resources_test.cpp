// Resource pages and overlays against the recording host: the calls the
// built-ins make, the control block's cache of open files, and what the
// block's end frees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "standins/lumeta/host.h"
#include "tests/drawing/drawrun.h"

namespace {

using Log = std::vector<std::string>;

// The calls whose entry name begins with one of `entries`.
Log Only(const Log& calls, const std::vector<std::string>& entries) {
  // Keeps the log's order; a call that starts with two of `entries` is pushed once for each of
  // them.
  Log found;
  for (const std::string& c : calls)
    for (const std::string& e : entries)
      if (c.rfind(e, 0) == 0) found.push_back(c);
  return found;
}

// The handle that the first call to `entry` passed first.
std::string FirstHandle(const Log& calls, const std::string& entry) {
  // Matches `entry` followed by an opening parenthesis, so "HostDrawOverlay" does not pick up
  // "HostDrawOverlayAlt(". The handle runs to the first comma or closing parenthesis:
  // "HostDrawResourcePage(7, 1, ...)" gives "7". With no matching call the result is "?".
  for (const std::string& c : calls)
    if (c.rfind(entry + "(", 0) == 0) return c.substr(entry.size() + 1, c.find_first_of(",)") - entry.size() - 1);
  return "?";
}

// Shared by every test of the suite: a folder made once, named with the process id, holding a 40 x
// 20 black PNG and a two-page PDF. It is removed with its contents when the suite ends.
class ResourceCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Drawing text with QPainter onto the PDF writer needs a QGuiApplication in the process.
    EnsureGuiApplication();
    dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                    ("qv3-resources-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir);
    QImage form(40, 20, QImage::Format_RGB32);
    form.fill(Qt::black);
    ASSERT_TRUE(form.save(QString::fromStdString(Png())));
    // A PDF file of two pages.
    QPdfWriter pdf(QString::fromStdString(Pdf()));
    QPainter p(&pdf);
    p.drawText(100, 100, "one");
    // Starts the second page, so RESOURCEPDF has a page 2 to draw.
    pdf.newPage();
    p.drawText(100, 100, "two");
    // Ends the painter so the PDF is complete on disk before any test opens it.
    p.end();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir);
    delete dir;
  }
  static std::string Png() { return (*dir / "Form.png").string(); }
  static std::string Pdf() { return (*dir / "letter.pdf").string(); }
  // Wraps a path in single quotes to make it a string literal of the script.
  static std::string Quoted(const std::string& s) { return "'" + s + "'"; }

  static inline std::filesystem::path* dir = nullptr;
};

TEST_F(ResourceCalls, OneFileArgumentDrawsItsFirstPageWithTheDefaults) {
  // keepBlock is false, so Run switches the call log off before freeing the block; the whole log
  // is the open and the draw. The handle is read from the draw, because the open line shows only
  // the file name.
  TDrawRun run;
  run.Run("IF RESOURCE(" + Quoted(Png()) + ") THEN WRITELN('drawn') ELSE WRITELN('not drawn');");
  ASSERT_EQ(run.error, "");
  const std::string h = FirstHandle(run.calls, "HostDrawResourcePage");
  EXPECT_EQ(run.calls, (Log{"HostOpenResource(\"" + Png() + "\", \"\")",
                            "HostDrawResourcePage(" + h + ", 1, 0, 0, 1, 1, [0, 0, 0, 0], 0, 1)"}));
  EXPECT_EQ(run.output.substr(0, 5), "drawn");
}

TEST_F(ResourceCalls, EveryArgumentTakesItsPlaceAndThePdfIsPreparedBeforeEveryDrawing) {
  TDrawRun run;
  const std::string call = "RESOURCEPDF(" + Quoted(Pdf()) + ", 100.5, 201.5, 0.5, 2, FALSE, 1.5, 2, 3, 4)";
  run.Run("A := " + call + "; B := " + call + "; IF A AND B THEN WRITELN('both');");
  ASSERT_EQ(run.error, "");
  const std::string h = FirstHandle(run.calls, "HostDrawResourcePage");
  // Halves go to the even neighbour: x 100.5 gives 100, y 201.5 gives 202 and the crop's 1.5 gives
  // 2. The single scale 0.5 is sent for both axes, and page 2 comes from the argument after the
  // scale.
  const std::string draw = "HostDrawResourcePage(" + h + ", 2, 100, 202, 0.5, 0.5, [2, 2, 3, 4], 0, 0)";
  // The second call finds the file in the cache: no second open.
  EXPECT_EQ(run.calls, (Log{"HostOpenResource(\"" + Pdf() + "\", \"\")", "HostPrepareResourcePdf(" + h + ")", draw,
                            "HostPrepareResourcePdf(" + h + ")", draw}));
  EXPECT_EQ(run.output.substr(0, 4), "both");
}

TEST_F(ResourceCalls, WrongCountsAndKindsAreRefusedBeforeAnythingIsSent) {
  const struct {
    std::string call, error;
  } cases[] = {
      {"RESOURCE()", "RESOURCE requires between 1 and 10 parameters"},
      {"RESOURCE", "RESOURCE requires between 1 and 10 parameters"},
      {"RESOURCE('a', 1, 2, 3, 4, TRUE, 1, 2, 3, 4, 5)", "RESOURCE requires between 1 and 10 parameters"},
      {"RESOURCEPDF(5)", "RESOURCEPDF Parameter error"},
      {"RESOURCE('a', 1, 2, 3, 4, 5)", "RESOURCE Parameter error"},
      {"RESOURCEPDF('a', 1, 2, 3, 4, TRUE, 1, 2, 3, 'x')", "RESOURCEPDF Parameter error"},
  };
  // Each case gets its own run, so an empty log means this case's script sent nothing at all.
  for (const auto& c : cases) {
    TDrawRun run;
    run.Run("B := " + c.call + ";");
    EXPECT_EQ(run.error, c.error) << c.call;
    EXPECT_EQ(run.calls, Log{}) << c.call;
  }
}

TEST_F(ResourceCalls, APageNumberBelowOneDrawsNothing) {
  // 0.4 counts as below one just as 0 and -1 do. With no HostOpenResource logged either, the page
  // is checked before the file is opened.
  for (const std::string page : {"0", "-1", "0.4"}) {
    TDrawRun run;
    run.Run("B := RESOURCE(" + Quoted(Png()) + ", 10, 10, 1, " + page + ");");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.calls, Log{}) << page;
  }
}

TEST_F(ResourceCalls, EachArgumentIsEvaluatedOnce) {
  // The eight COUNTED calls stand for x, y, scale, page and the four crop values; if any argument
  // were read twice, N would pass 8.
  TDrawRun run;
  run.Run(
      "N := 0;\n"
      "FUNCTION COUNTED(A: NUMBER): NUMBER;\nBEGIN\n  N := N + 1;\n  RESULT := A;\nEND;\n"
      "B := RESOURCE(" + Quoted(Png()) + ", COUNTED(1), COUNTED(2), COUNTED(1), COUNTED(1), TRUE,"
      " COUNTED(0), COUNTED(0), COUNTED(0), COUNTED(0));\n"
      "WRITELN(N);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output.substr(0, 2), "8\n");
}

TEST_F(ResourceCalls, TheCacheFindsAFileByItsExactNameOnly) {
  // Names are the file system's: FORM.PNG beside Form.png is another file.
  std::string upper = Png();
  // The last 8 characters are "Form.png", so only the file name changes case.
  upper.replace(upper.size() - 8, 8, "FORM.PNG");
  QImage other(10, 10, QImage::Format_RGB32);
  other.fill(Qt::white);
  ASSERT_TRUE(other.save(QString::fromStdString(upper)));
  TDrawRun run;
  run.keepBlock = true;
  run.Run("A := RESOURCE(" + Quoted(Png()) + "); B := RESOURCE(" + Quoted(upper) + ", 5, 6);"
          "C := RESOURCE(" + Quoted(Png()) + ", 7, 8);");
  // Removed before the assertions, so a failing ASSERT cannot leave the file behind.
  std::filesystem::remove(upper);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(Only(run.calls, {"HostOpenResource"}),
            (Log{"HostOpenResource(\"" + Png() + "\", \"\")", "HostOpenResource(\"" + upper + "\", \"\")"}));
  const std::string first = FirstHandle(run.calls, "HostDrawResourcePage");
  const Log draws = Only(run.calls, {"HostDrawResourcePage"});
  ASSERT_EQ(draws.size(), 3u);
  // The upper-case name gets its own handle, while the third call reuses the first file's handle
  // to draw at 7, 8.
  EXPECT_NE(FirstHandle({draws[1]}, "HostDrawResourcePage"), first);
  EXPECT_EQ(draws[2], "HostDrawResourcePage(" + first + ", 1, 7, 8, 1, 1, [0, 0, 0, 0], 0, 1)");
  // Two files are cached, and the draw state keeps the handle of the last file drawn.
  EXPECT_EQ(run.Block().resources.size(), 2u);
  EXPECT_EQ(std::to_string(run.Block().drawState.resourceHandle), first);
}

TEST_F(ResourceCalls, AFileThatDoesNotOpenOrDrawGivesFalseStaysOutOfTheCacheAndIsReleased) {
  TDrawRun run;
  run.keepBlock = true;
  // The image has one page: page 2 fails, and the next call opens it again.
  run.Run("A := RESOURCE('/nonexistent/form.png'); B := RESOURCE(" + Quoted(Png()) + ", 0, 0, 1, 2);"
          "C := RESOURCE(" + Quoted(Png()) + ", 0, 0, 1, 2);"
          "IF A OR B OR C THEN WRITELN('drawn') ELSE WRITELN('none');");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output.substr(0, 4), "none");
  // The missing file is opened and never drawn. Each failed page-2 draw leaves nothing cached, so
  // the next call opens the file again: three opens and two draws in all.
  EXPECT_EQ(Only(run.calls, {"HostOpenResource"}).size(), 3u);
  EXPECT_EQ(Only(run.calls, {"HostDrawResourcePage"}).size(), 2u);
  EXPECT_TRUE(run.Block().resources.empty());
  // A file whose page failed is released at once, so none stays open.
  const Log draws = Only(run.calls, {"HostDrawResourcePage", "HostReleaseResource"});
  ASSERT_EQ(draws.size(), 4u);
  // Draws and releases alternate: each draw is followed at once by the release of the same handle.
  for (size_t i = 0; i < draws.size(); i += 2) {
    const std::string handle = FirstHandle({draws[i]}, "HostDrawResourcePage");
    EXPECT_EQ(draws[i + 1], "HostReleaseResource(" + handle + ")");
  }
  // After the failures, no handle is held as the current resource.
  EXPECT_EQ(run.Block().drawState.resourceHandle, 0);
}

TEST_F(ResourceCalls, AFieldsActionReleasesEachFileAtOnce) {
  TDrawRun run;
  // hkPlugin runs the script as a field's action. Each file is released right after its call, so
  // the second RESOURCE of the same file opens it again instead of finding it cached.
  run.hostKind = hkPlugin;
  run.keepBlock = true;
  run.Run("A := RESOURCE(" + Quoted(Png()) + "); B := RESOURCE(" + Quoted(Png()) + ");");
  ASSERT_EQ(run.error, "");
  const Log calls = Only(run.calls, {"HostOpenResource", "HostReleaseResource"});
  ASSERT_EQ(calls.size(), 4u);
  const std::string first = FirstHandle(run.calls, "HostDrawResourcePage");
  EXPECT_EQ(calls[1], "HostReleaseResource(" + first + ")");
  EXPECT_EQ(calls[2].rfind("HostOpenResource(", 0), 0u);
  EXPECT_EQ(calls[3].rfind("HostReleaseResource(", 0), 0u);
  EXPECT_TRUE(run.Block().resources.empty());
}

TEST_F(ResourceCalls, NothingIsSentWithoutAHost) {
  // false leaves block->host unset, so the resource and overlay built-ins run without error and
  // without sending anything.
  TDrawRun run(false);
  run.Run("B := RESOURCEPDF(" + Quoted(Pdf()) + "); OV := OVERLAY_CREATE; OVERLAY_END; OVERLAY_DRAW(1, 2, OV, TRUE);"
          "OVERLAY_FREE(OV);");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.calls, Log{});
}

TEST(OverlayCalls, TheFlagChoosesTheEntryAndAFreedHandleStaysInTheVariable) {
  TDrawRun run;
  run.keepBlock = true;
  run.Run(
      "OV := OVERLAY_CREATE; LINE(0, 0, 100, 0); OVERLAY_END;"
      "OVERLAY_DRAW(100, 200, OV, TRUE); OVERLAY_DRAW(100.5, 201.5, OV, FALSE);"
      "OVERLAY_FREE(OV); OVERLAY_DRAW(1, 2, OV, FALSE);");
  ASSERT_EQ(run.error, "");
  // The handle is read from HostFreeOverlay, because the draw calls pass x and y before it.
  const std::string h = FirstHandle(run.calls, "HostFreeOverlay");
  // TRUE selects HostDrawOverlayAlt and FALSE selects HostDrawOverlay, and 201.5 goes to 202. The
  // draw after OVERLAY_FREE still sends the freed handle, which stays in OV.
  EXPECT_EQ(Only(run.calls, {"HostBeginOverlay", "HostEndOverlay", "HostDrawOverlay", "HostFreeOverlay"}),
            (Log{"HostBeginOverlay()", "HostEndOverlay()", "HostDrawOverlayAlt(100, 200, " + h + ")",
                 "HostDrawOverlay(100, 202, " + h + ")", "HostFreeOverlay(" + h + ")",
                 "HostDrawOverlay(1, 2, " + h + ")"}));
  const TCB& block = run.Block();
  // The variable's value is found through the symbol table's index. After the free, its number is
  // -1 while its flag still holds the handle.
  const TValue& ov = block.values[static_cast<size_t>(block.symbols.IndexOf("OV"))];
  EXPECT_EQ(ov.kind, vkOverlay);
  EXPECT_EQ(ov.number, -1);
  EXPECT_EQ(std::to_string(ov.flag), h);
  // Freed by the script: the block's end frees it no second time.
  run.EndBlock();
  EXPECT_EQ(Only(run.calls, {"HostFreeOverlay"}).size(), 1u);
}

TEST(OverlayCalls, OverlaysTheScriptLeavesAreFreedWithTheBlockNotWithTheRun) {
  TDrawRun run;
  run.keepBlock = true;
  run.Run("A := OVERLAY_CREATE; OVERLAY_END; B := OVERLAY_CREATE; OVERLAY_END; OVERLAY_FREE(A);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(Only(run.calls, {"HostFreeOverlay"}).size(), 1u);
  const TCB& block = run.Block();
  // B's handle is read before EndBlock, since the block and its values are gone afterwards.
  const uint32_t b = block.values[static_cast<size_t>(block.symbols.IndexOf("B"))].flag;
  run.EndBlock();
  // Only B is freed by the block's end; A, already freed by the script, is not freed again.
  EXPECT_EQ(Only(run.calls, {"HostFreeOverlay"}).back(), "HostFreeOverlay(" + std::to_string(b) + ")");
  EXPECT_EQ(Only(run.calls, {"HostFreeOverlay"}).size(), 2u);
}

TEST(OverlayCalls, AHostWithoutBothOverlayBitsGetsNothing) {
  // Each pass sets just one of the two overlay capability bytes. With either byte alone, no
  // overlay call is sent and the script still runs without error.
  for (const auto& [byte19, byte24] : {std::pair<uint8_t, uint8_t>{kCapOverlays19, 0}, {0, kCapOverlays24}}) {
    TDrawRun run;
    run.host->SetCapabilities(kCapInputFilters, kCapPageImages, byte19, byte24);
    run.Run("OV := OVERLAY_CREATE; LINE(0, 0, 1, 1); OVERLAY_END; OVERLAY_DRAW(1, 2, OV, TRUE); OVERLAY_FREE(OV);");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(Only(run.calls, {"HostBeginOverlay", "HostEndOverlay", "HostDrawOverlay", "HostFreeOverlay"}), Log{});
  }
}

}  // namespace
