// lumeta open in-process: the example document, and the files it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "filterfixture.h"
#include "standins/lumeta/commands.h"

namespace {

struct OpenRun {
  int code;
  std::string out, err;
};

OpenRun Open(const std::string& file, const std::string& parameter = "",
             int maxPages = kDefaultPageLimit) {
  std::ostringstream out, err;
  const int code = OpenFile(file, parameter, maxPages, "", kFilterPath, out, err);
  return {code, out.str(), err.str()};
}

// A control file in a scratch file of its own, removed with the object.
class ScratchScript {
 public:
  explicit ScratchScript(const std::string& text)
      : path_((std::filesystem::temp_directory_path() /
               ("qv3open-" + std::to_string(getpid()) + ".qv3"))
                  .string()) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ScratchScript() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(LumetaOpen, TheExampleMakesThreePages) {
  const OpenRun run = Open(std::string(QV3_SOURCE_DIR) + "/examples/pages.qv3", "A title");
  EXPECT_EQ(run.code, kExitDone) << run.err;
  EXPECT_EQ(run.out, "3\n");
  EXPECT_NE(run.err.find("made page 1\nmade page 2\nmade page 3\n"), std::string::npos) << run.err;
  EXPECT_EQ(Open(std::string(QV3_SOURCE_DIR) + "/examples/pages.qv3", "", 2).out,
            "2\n");
}

TEST(LumetaOpen, TheHostKeepsOnlyThePagesMade) {
  // HALT(1) on page 3: its page is not made.
  const ScratchScript halts(kHeaderLine + "IF PARAMSTR(1) = '3' THEN HALT(1);");
  EXPECT_EQ(Open(halts.Path()).out, "2\n");
  const ScratchScript endless(kHeaderLine + "WRITELN('never halts');");
  EXPECT_EQ(Open(endless.Path(), "", 7).out, "7\n");
}

// A document that the page limit cuts says so; one that ends by itself
// before the limit does not, nor does one that asks for no page.
TEST(LumetaOpen, APageLimitThatCutsTheDocumentIsTold) {
  const std::string told = ": stopped at the page limit of ";
  {
    const ScratchScript endless(kHeaderLine + "TEXT(100, 100, 'page ' + PARAMSTR(1));");
    const OpenRun cut = Open(endless.Path(), "", 7);
    EXPECT_EQ(cut.code, kExitDone);
    EXPECT_EQ(cut.out, "7\n");
    EXPECT_NE(cut.err.find("lumeta: " + endless.Path() + told + "7 pages"), std::string::npos) << cut.err;
    EXPECT_EQ(Open(endless.Path(), "", 0).err.find(told), std::string::npos);
  }
  const ScratchScript halts(kHeaderLine + "IF PARAMSTR(1) = '3' THEN HALT(0);");
  const OpenRun ended = Open(halts.Path(), "", 7);
  EXPECT_EQ(ended.out, "3\n");
  EXPECT_EQ(ended.err.find(told), std::string::npos) << ended.err;
}

// The error that ends a document names the page it ended.
TEST(LumetaOpen, ARunTimeErrorNamesItsPage) {
  const ScratchScript fails(kHeaderLine + "IF PARAMSTR(1) = '4' THEN BEGIN x := 1; WRITELN(LENGTH(x)); END;");
  const OpenRun run = Open(fails.Path());
  EXPECT_EQ(run.code, kExitPartly);
  EXPECT_EQ(run.out, "3\n");
  EXPECT_NE(run.err.find("? Control program had errors on page 4\n? LENGTH parameter must be STRING or LIST type\n"),
            std::string::npos)
      << run.err;
}

// The pages' folder is made before the first page: one that cannot be is
// told once, and no page is made.
TEST(LumetaOpen, AnOutputFolderThatCannotBeMadeIsToldFirst) {
  const ScratchScript script(kHeaderLine + "WRITELN('page ' + PARAMSTR(1));");
  std::ostringstream out, err;
  EXPECT_EQ(OpenFile(script.Path(), "", 3, script.Path(), kFilterPath, out, err), kExitPartly);
  EXPECT_EQ(err.str(), "lumeta: " + script.Path() + ": not a folder\n");
  EXPECT_EQ(out.str(), "");
}

// The out folder holds this run's pages alone: the page files of an
// earlier run (of any number of digits) and the temporary files its writers
// left are removed, in lumeta open as in lumeta run; what is not a page file
// of ours stays.
TEST(LumetaOpen, TheOutFolderHoldsThisRunsPagesAlone) {
  namespace fs = std::filesystem;
  const ScratchScript script(kHeaderLine + "TEXT(600, 600, 'page ' + PARAMSTR(1));");
  const std::string doc = script.Path() + ".json";
  std::ofstream(doc) << R"({"pages": [{"width": 600, "height": 600}, {"width": 600, "height": 600}], "fields": []})";
  // A writer that is gone: a child that has ended.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string others[] = {"notes.txt", "page-01.png", "page-0a1.png", "page-001.pngx", "page-001.png.new-1-0"};
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "run");
    const fs::path folder = fs::temp_directory_path() / ("qv3open-out-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "page-009.png");  // a folder: not ours to remove
    for (const std::string& name : std::vector<std::string>{"page-001.png", "page-002.png", "page-006.png", "page-996.png", "page-0001.png",
                                   "page-0045.png", "page-1000.png", "page-00007.png",
                                   "page-003.png.new-" + std::to_string(gone) + "-0"})
      std::ofstream(folder / name) << "earlier";
    for (const std::string& name : others) std::ofstream(folder / name) << "other";
    fs::create_symlink(folder / "notes.txt", folder / "page-004.png");
    std::ostringstream out, err;
    const int code = open ? OpenFile(script.Path(), "", 5, folder.string(), kFilterPath, out, err)
                          : RunDocument(doc, std::string(QV3_BIN_DIR) + "/plugins/", folder.string(), out, err);
    EXPECT_EQ(code, kExitDone) << err.str();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected(std::begin(others), std::end(others));
    expected.push_back("page-009.png");
    for (int page = 1; page <= (open ? 5 : 2); ++page) expected.push_back(PageFileName(page, 0));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::is_regular_file(folder / "notes.txt"));
    fs::remove_all(folder);
  }
  fs::remove(doc);
}

// The pages written are an unbroken run from page 1: once a page cannot be
// written (a folder in its place here, a full disk or no memory elsewhere),
// no later page is, and the document ends there with the page named.
TEST(LumetaOpen, NoPageIsWrittenAfterOneThatCannotBe) {
  namespace fs = std::filesystem;
  const ScratchScript script(kHeaderLine + "TEXT(600, 600, 'page ' + PARAMSTR(1));");
  const fs::path folder = fs::temp_directory_path() / ("qv3open-gap-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "page-003.png");
  std::ostringstream out, err;
  EXPECT_EQ(OpenFile(script.Path(), "", 8, folder.string(), kFilterPath, out, err), kExitPartly);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"page-001.png", "page-002.png", "page-003.png"})) << err.str();
  EXPECT_TRUE(fs::is_directory(folder / "page-003.png"));
  EXPECT_EQ(out.str(), "2\n");
  EXPECT_NE(err.str().find("page-003.png: cannot be written"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(": stopped at page 3: it cannot be written\n"), std::string::npos) << err.str();
  fs::remove_all(folder);
}

// Page names sort in page order: three digits, or as many as the last page
// number needs.
TEST(LumetaOpen, PageNamesSortInPageOrder) {
  const struct {
    size_t number, last;
    const char* name;
  } cases[] = {{1, 1, "page-001.png"},     {1, 999, "page-001.png"},     {999, 999, "page-999.png"},
               {1, 1000, "page-0001.png"}, {1000, 0, "page-1000.png"},   {100, 1000, "page-0100.png"},
               {7, 100000, "page-000007.png"}, {100000, 100000, "page-100000.png"}};
  for (const auto& c : cases) EXPECT_EQ(PageFileName(c.number, c.last), c.name) << c.number << " of " << c.last;
}

TEST(LumetaOpen, RefusesWhatIsNoControlFile) {
  // Whatever the rest would compile to, a file without the header is told
  // as no control file, and nothing of it is compiled.
  for (const std::string text : {"WRITELN('a');\nWRITELN('b');\n", "WRITELN('a');", "WRITELN('a');\n", "",
                                 "\n", "x", "// CORVELIN QV3 CONTROL \nWRITELN('a');\n"}) {
    SCOPED_TRACE(text);
    const ScratchScript noHeader(text);
    const OpenRun run = Open(noHeader.Path());
    EXPECT_EQ(run.code, kExitPartly);
    EXPECT_EQ(run.out, "0\n");
    EXPECT_EQ(run.err, "lumeta: " + noHeader.Path() + ": not a control file (the first line is not the control header)\n");
  }
  // The header alone, with or without its line end or a byte-order mark, is
  // a control file without a program.
  for (const std::string text : {"// CORVELIN QV3 CONTROL", "// CORVELIN QV3 CONTROL\r\n", "\xEF\xBB\xBF// CORVELIN QV3 CONTROL\n"}) {
    SCOPED_TRACE(text);
    const ScratchScript headerOnly(text);
    const OpenRun run = Open(headerOnly.Path());
    EXPECT_EQ(run.code, kExitPartly);
    EXPECT_EQ(run.out, "0\n");
    EXPECT_NE(run.err.find("the control file has errors"), std::string::npos) << run.err;
  }
  const ScratchScript oneLine("\xEF\xBB\xBF// CORVELIN QV3 CONTROL\rWRITELN('made');HALT(0);");
  const OpenRun run = Open(oneLine.Path());
  EXPECT_EQ(run.code, kExitDone) << run.err;
  EXPECT_EQ(run.out, "1\n");
}

}  // namespace
