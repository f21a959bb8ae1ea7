// What goes wrong inside a document: resource files that are not regular
// files, pages of resources that fail to draw, and failures inside the
// filter, as lumeta open meets them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "filterfixture.h"
#include "standins/lumeta/commands.h"
#include "tests/support/childrun.h"

namespace {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "qv3-failedpages-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
    return File(name);
  }

 private:
  fs::path path_;
};

// lumeta open on `script` (a control file's body), killed when it has not
// ended in time.
TChildRun OpenInChild(const ScratchFolder& dir, const std::string& script) {
  const std::string file = dir.Write("doc.qv3", kHeaderLine + script);
  return RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "open", file}, {.timeoutSeconds = 60});
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

TEST(DocumentResourceFiles, AFifoAFolderOrADeviceIsNotOpened) {
  ScratchFolder dir;
  const std::string fifo = dir.File("form.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.File("folder.png"));
  const std::string script =
      "IF RESOURCE(" + Quoted(fifo) + ") THEN WRITELN('fifo drawn') ELSE WRITELN('fifo refused');\n"
      "IF RESOURCEPDF(" + Quoted(fifo) + ") THEN WRITELN('fifo drawn') ELSE WRITELN('fifo refused');\n"
      "IF RESOURCE(" + Quoted(dir.File("folder.png")) + ") THEN WRITELN('folder drawn') ELSE WRITELN('folder refused');\n"
      "IF RESOURCE('/dev/zero') THEN WRITELN('zero drawn') ELSE WRITELN('zero refused');\n"
      "HALT(0);";
  const TChildRun run = OpenInChild(dir, script);
  ASSERT_FALSE(run.timedOut) << "lumeta open waits on the FIFO";
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  EXPECT_EQ(run.out, "1\n");
  EXPECT_NE(run.err.find("fifo refused\nfifo refused\nfolder refused\nzero refused\n"), std::string::npos) << run.err;
  // Nothing near the gigabytes /dev/zero would give.
  EXPECT_LT(run.maxRssKb, 400 * 1024);
}

// Ctrl-C or kill while a page is made: that page's run ends as HALT ends
// it, the file the script opened on an earlier page and keeps open is
// written, and lumeta ends by that signal as any program does.
TEST(DocumentStopSignal, WritesTheFilesTheScriptKeepsOpenAndEndsLumetaByTheSignal) {
  std::string lines;
  for (int i = 1; i <= 5000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchFolder dir;
    const std::string file =
        dir.Write("doc.qv3", kHeaderLine +
                                 "IF PARAMSTR(1) = '1' THEN BEGIN\n"
                                 "  H := CREATEFILE('sig.txt');\n"
                                 "  FOR i := 1 TO 5000 DO WRITELINE(H, 'line ' + INTTOSTR(i));\n"
                                 "END ELSE BEGIN\n"
                                 "  LOG('ready.txt', 'ready');\n"
                                 "  SLEEP(600000);\n"
                                 "END;\n");
    const TChildRun run = RunChild(
        {std::string(QV3_BIN_DIR) + "/lumeta", "open", file},
        {.folder = dir.File(""), .timeoutSeconds = 60, .whileRunning = [&dir, signal](pid_t pid) {
           if (WaitForFile(dir.File("ready.txt"))) kill(pid, signal);
         }});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, signal) << run.err;
    std::ifstream written(dir.File("sig.txt"), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(written),
                            std::istreambuf_iterator<char>{});
    EXPECT_TRUE(bytes == lines) << "sig.txt holds " << bytes.size() << " bytes";
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("lumeta: stopped by SIG"), std::string::npos) << run.err;
    // A stop is no error of the program's; the page it ended is named.
    EXPECT_EQ(run.err.find("Control program had errors"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("? Run stopped by SIG"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" on page 2\n"), std::string::npos) << run.err;
  }
}

// The names in a folder, sorted; none when there is no such folder.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Pages are written as they are made, a few at a time: while the script
// waits on page 7, the pages before the last few are there, and a stop then
// keeps every page made before it, written whole.
TEST(DocumentStopSignal, PagesAreWrittenAsTheyAreMadeAndAStopKeepsEveryPageMade) {
  ScratchFolder dir;
  const std::string file = dir.Write("doc.qv3", kHeaderLine +
                                                    "TEXT(600, 600, 'page ' + PARAMSTR(1));\n"
                                                    "IF PARAMSTR(1) = '7' THEN BEGIN\n"
                                                    "  LOG('ready.txt', 'ready');\n"
                                                    "  SLEEP(600000);\n"
                                                    "END;\n");
  const std::string out = dir.File("pages");
  std::vector<std::string> whileWaiting;
  const TChildRun run = RunChild(
      {std::string(QV3_BIN_DIR) + "/lumeta", "open", file, "--out", out},
      {.folder = dir.File(""), .timeoutSeconds = 300, .whileRunning = [&](pid_t pid) {
         if (WaitForFile(dir.File("ready.txt"), 240)) whileWaiting = Names(out);
         kill(pid, SIGTERM);
       }});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGTERM) << run.err;
  EXPECT_EQ(whileWaiting, (std::vector<std::string>{"page-001.png", "page-002.png", "page-003.png", "page-004.png"}))
      << run.err;
  const std::vector<std::string> made = {"page-001.png", "page-002.png", "page-003.png",
                                         "page-004.png", "page-005.png", "page-006.png"};
  EXPECT_EQ(Names(out), made) << run.err;
  for (const std::string& page : made)
    EXPECT_EQ(QImageReader(QString::fromStdString(out + "/" + page)).size(), QSize(kFilterPageWidth, kFilterPageHeight))
        << page;
}

// Pages that take their time to make are written as soon as each is made:
// they are on disk while the script still works on the next.
TEST(DocumentStopSignal, APageSlowToMakeIsWrittenAtOnce) {
  ScratchFolder dir;
  const std::string file = dir.Write("doc.qv3", kHeaderLine +
                                                    "TEXT(600, 600, 'page ' + PARAMSTR(1));\n"
                                                    "IF PARAMSTR(1) = '3' THEN LOG('ready.txt', 'ready');\n"
                                                    "IF PARAMSTR(1) = '3' THEN SLEEP(600000) ELSE SLEEP(400);\n");
  const std::string out = dir.File("pages");
  bool written = false;
  const TChildRun run = RunChild(
      {std::string(QV3_BIN_DIR) + "/lumeta", "open", file, "--out", out},
      {.folder = dir.File(""), .timeoutSeconds = 300, .whileRunning = [&](pid_t pid) {
         written = WaitForFile(dir.File("ready.txt"), 240) && WaitForFile(out + "/page-002.png", 60);
         kill(pid, SIGTERM);
       }});
  EXPECT_TRUE(written) << run.err;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"page-001.png", "page-002.png"})) << run.err;
}

// A PDF file of one page filled `fills` times over: Poppler draws each fill
// over the whole page, so rendering it at 600 dpi takes minutes.
void HeavyPdf(const std::string& path, int fills) {
  std::string content;
  for (int i = 0; i < fills; ++i) content += "0." + std::to_string(i % 10) + " g 0 0 612 792 re f\n";
  // qCompress gives a zlib stream behind its length.
  const QByteArray packed = qCompress(QByteArray::fromStdString(content)).mid(4);
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed.toStdString() +
          "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t table = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t at : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
}

// A stop ends a PDF page being rendered within about a second, while the
// script draws it (the host checks that it renders) as while its page is
// written, and leaves no page and no temporary file behind.
TEST(DocumentStopSignal, EndsAHeavyPdfPageBeingRendered) {
  ScratchFolder dir;
  // Minutes to render at the low resolution of the check, or at 600 dpi.
  HeavyPdf(dir.File("drawn.pdf"), 20000);
  HeavyPdf(dir.File("written.pdf"), 600);
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  const struct {
    const char* pdf;
    std::string stopWhen;  // a file that appears
  } cases[] = {{"drawn.pdf", dir.File("drawing.txt")}, {"written.pdf", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdf);
    const std::string out = dir.File(std::string("out-") + c.pdf);
    const std::string file = dir.Write("doc.qv3", kHeaderLine +
                                                      "IF PARAMSTR(1) = '2' THEN HALT(0);\n"
                                                      "LOG('drawing.txt', 'drawing');\n"
                                                      "IF NOT RESOURCEPDF('" + std::string(c.pdf) + "', 0, 0, 1.0, 1) THEN "
                                                      "WRITELN('not drawn');\n");
    fs::remove(dir.File("drawing.txt"));
    // Stopped while the script draws, or once the page's file is begun.
    const TChildRun run = RunChild({lumeta, "open", file, "--out", out},
                                   {.folder = dir.File(""), .timeoutSeconds = 120, .whileRunning = [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
      const auto begun = [&] {
        if (!c.stopWhen.empty()) return fs::exists(c.stopWhen);
        for (const std::string& name : Names(out))
          if (name.find(".new-") != std::string::npos) return true;
        return false;
      };
      while (!begun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      kill(pid, SIGTERM);
    }});
    EXPECT_FALSE(run.timedOut) << "the rendering went on after the stop";
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    EXPECT_EQ(Names(out), std::vector<std::string>{}) << run.err;
  }
}

// The host's memory does not grow with the pages of a document: each page
// is let go once written (or at once without --out).
TEST(DocumentPages, PeakMemoryStaysFlatHoweverManyPages) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "peak memory is measured in the release build";
#endif
  ScratchFolder dir;
  const std::string file =
      dir.Write("doc.qv3", kHeaderLine + "FOR I := 1 TO 100 DO TEXT(600, 600 + I * 50, 'line ' + INTTOSTR(I));\n");
  const auto peak = [&](int pages) {
    const TChildRun run = RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "open", file, "--pages",
                                    std::to_string(pages)},
                                   {.timeoutSeconds = 600});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, kExitDone) << run.err;
    EXPECT_EQ(run.out, std::to_string(pages) + "\n");
    return run.maxRssKb;
  };
  const long few = peak(100), many = peak(2000);
  // Kept pages would hold some 20 KB each: 40 MB more for the many.
  EXPECT_LT(many - few, 8 * 1024) << few << " KB for 100 pages, " << many << " KB for 2000";
}

// A stop that comes while the pages are written ends the writing: no page
// is left half written, no page made after the stop is written, and no
// results are printed, in lumeta open as in lumeta run.
TEST(DocumentStopSignal, WhileThePagesAreWrittenEndsTheWritingAndPrintsNoResults) {
  const std::string lines = "FOR I := 1 TO 4000 DO LINE(0, I, 5100, 6600 - I);\n";
  ScratchFolder dir;
  dir.Write("doc.qv3", kHeaderLine + lines + "IF PARAMSTR(1) = '8' THEN HALT(0);\n");
  dir.Write("lines.qv3", kHeaderLine + lines + "RESULT := 'drawn';\n");
  dir.Write("doc.json", R"({"pages": [{"width": 5100, "height": 6600}], "fields": [{"name": "F",
    "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP", "config": "FLAGS: 9EXPR: ^lines.qv3"}]})");
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  // The pages made when the first is begun: `open` writes four at a time.
  const struct {
    std::vector<std::string> command;
    size_t pages;
  } commands[] = {{{lumeta, "open", dir.File("doc.qv3"), "--out", dir.File("open")}, 4},
                  {{lumeta, "run", dir.File("doc.json"), "--out", dir.File("run")}, 1}};
  for (const auto& c : commands) {
    const std::string out = c.command.back();
    SCOPED_TRACE(out);
    // Stopped as soon as the first page file is begun.
    const TChildRun run = RunChild(c.command, {.timeoutSeconds = 600, .whileRunning = [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
      std::error_code ec;
      while (!(fs::exists(out, ec) && !fs::is_empty(out, ec)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      kill(pid, SIGTERM);
    }});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("lumeta: stopped by SIGTERM\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot be written"), std::string::npos) << run.err;
    size_t written = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
      ++written;
    }
    EXPECT_LE(written, c.pages);
  }
}

// The page writers paint one at a time: a stop gives them one grace
// between them, not one each, or a stop among four heavy pages took four.
// Measured in the child's processor time, as the grace is.
TEST(DocumentStopSignal, AmongSeveralPagesBeingWrittenEndsWithinOneGrace) {
  ScratchFolder dir;
  dir.Write("doc.qv3", kHeaderLine + "FONT(8, 'Arial', '');\n"
                       "FOR I := 1 TO 60 DO TEXT(300, 100 * I, 'line ' + IntToStr(I) + ' of some words to paint on the page');\n"
                       "IF PARAMSTR(1) = '40' THEN HALT(0);\n");
  const std::string out = dir.File("open");
  double atStop = 0;
  const TChildRun run = RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "open", dir.File("doc.qv3"), "--out", out},
                                 {.timeoutSeconds = 600, .whileRunning = [&](pid_t pid) {
    // Stopped once the four first pages are being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    std::error_code ec;
    const auto begun = [&] {
      size_t n = 0;
      for (auto it = fs::directory_iterator(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
      return n >= 4;
    };
    while (!begun() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Its processor time so far: fields 14 and 15 of its stat, the
    // eleventh and twelfth after the name's closing parenthesis.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream stat(line.substr(line.rfind(')') + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) stat >> skipped;
    long utime = 0, stime = 0;
    stat >> utime >> stime;
    atStop = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    kill(pid, SIGTERM);
  }});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGTERM) << run.err;
  EXPECT_LT(run.processorSeconds - atStop, 2.5) << run.err;
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

// An uncompressed grey TIFF file of `pages` pages of `side` x `side` pixels.
std::string GreyTiff(int pages, uint32_t side) {
  std::string t("II*\0\0\0\0\0", 8);
  const auto put16 = [&](size_t at, uint16_t v) {
    t[at] = static_cast<char>(v & 0xFF);
    t[at + 1] = static_cast<char>(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) t[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  size_t link = 4;  // where the offset of the next directory goes
  for (int page = 0; page < pages; ++page) {
    const auto strip = static_cast<uint32_t>(t.size());
    for (uint32_t i = 0; i < side * side; ++i) t.push_back(static_cast<char>((i * 2654435761u + page) >> 24));
    if (t.size() % 2) t.push_back('\0');
    const auto ifd = static_cast<uint32_t>(t.size());
    put32(link, ifd);
    const struct {
      uint16_t tag, type;
      uint32_t value;
    } entries[] = {{256, 4, side}, {257, 4, side}, {258, 3, 8},         {259, 3, 1},          {262, 3, 1},
                   {273, 4, strip}, {277, 3, 1},   {278, 4, side},      {279, 4, side * side}};
    t.resize(t.size() + 2 + sizeof entries / sizeof entries[0] * 12 + 4, '\0');
    put16(ifd, sizeof entries / sizeof entries[0]);
    size_t at = ifd + 2;
    for (const auto& e : entries) {
      put16(at, e.tag);
      put16(at + 2, e.type);
      put32(at + 4, 1);
      if (e.type == 3) put16(at + 8, static_cast<uint16_t>(e.value));
      else put32(at + 8, e.value);
      at += 12;
    }
    link = at;  // stays 0 after the last directory
  }
  return t;
}

// A one-page PDF file of over 1 MB: a picture of noise, which hardly
// compresses.
void NoisePdf(const std::string& path) {
  EnsureGuiApplication();
  QImage noise(1200, 1200, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      noise.setPixel(x, y, seed >> 8);
    }
  QPdfWriter pdf(QString::fromStdString(path));
  pdf.setResolution(600);
  QPainter p(&pdf);
  p.drawImage(QRect(0, 0, 1200, 1200), noise);
}

// lumeta run on a document of `fields` fields whose control file runs `body`
// (a script that sets RESULT), killed when it has not ended in time.
TChildRun RunFieldsInChild(const ScratchFolder& dir, int fields, const std::string& body) {
  dir.Write("draw.qv3", body);
  std::string list;
  for (int i = 1; i <= fields; ++i)
    list += std::string(i > 1 ? "," : "") + R"({"name": "F)" + std::to_string(i) +
            R"(", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: ^draw.qv3"})";
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 5100, "height": 6600}], "fields": [)" +
                                                    list + "]}");
  return RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "run", doc}, {.timeoutSeconds = 120});
}

// However many draws of a resource's page a document makes, the host's peak
// memory stays where a few draws put it: a page that fails to draw leaves its
// file open nowhere, and a page drawn again, also from the file opened anew
// (a field's script releases its file after each draw), is the one decoded
// page the drawings share; a PDF page, on one page or on every page, is
// rendered again when painted and not kept by each drawing.
TEST(DocumentResourceFiles, PeakMemoryStaysFlatHoweverManyDraws) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's allocator neither measures memory as the program uses it
  // nor decodes these files in time; the calls that release each file are
  // checked there by the drawing tests.
  GTEST_SKIP() << "peak memory is measured in the release build";
#endif
  ScratchFolder dir;
  const std::string tiff = dir.Write("three.tif", GreyTiff(3, 1024));
  const std::string large = dir.Write("large.tif", GreyTiff(3, 1500));
  const std::string pdf = dir.File("one.pdf");
  NoisePdf(pdf);
  ASSERT_GT(fs::file_size(pdf), 1u << 20);
  // Where the draws are made: a page of lumeta open in a loop, one draw on
  // each of as many pages of lumeta open, a field's script in a loop, or one
  // draw in each of as many fields.
  enum class TWhere { kPage, kPages, kField, kFields };
  const struct {
    std::string call;
    TWhere where;
    bool fails;
    int few, many;
  } cases[] = {
      {"RESOURCE(" + Quoted(tiff) + ", 0, 0, 1.0, 9)", TWhere::kPage, true, 5, 60},
      {"RESOURCEPDF(" + Quoted(pdf) + ", 0, 0, 1.0, 5)", TWhere::kPage, true, 5, 60},
      {"RESOURCE(" + Quoted(large) + ", 0, 0, 0.05, 2)", TWhere::kPage, false, 5, 100},
      {"RESOURCE(" + Quoted(large) + ", 0, 0, 0.05, 2)", TWhere::kField, false, 5, 100},
      {"RESOURCE(" + Quoted(large) + ", 0, 0, 0.05, 2)", TWhere::kFields, false, 5, 100},
      // A quarter of the page: each rendering kept would hold 8 MB.
      {"RESOURCEPDF(" + Quoted(pdf) + ", 0, 0, 0.25, 1)", TWhere::kPage, false, 5, 100},
      {"RESOURCE(" + Quoted(pdf) + ", 0, 0, 0.25, 1)", TWhere::kPages, false, 5, 100},
      {"RESOURCE(" + Quoted(pdf) + ", 0, 0, 0.25, 1)", TWhere::kField, false, 5, 100},
  };
  for (const auto& c : cases) {
    const auto peak = [&](int draws) {
      const std::string counted = "N := 0;\nFOR I := 1 TO " +
                                  std::to_string(c.where == TWhere::kFields ? 1 : draws) + " DO IF NOT " + c.call +
                                  " THEN N := N + 1;\n";
      TChildRun run;
      if (c.where == TWhere::kPage || c.where == TWhere::kPages) {
        run = OpenInChild(dir, c.where == TWhere::kPage
                                   ? counted + "WRITELN(INTTOSTR(N) + ' failed');\nHALT(0);"
                                   : "IF PARAMSTR(1) = '1' THEN N := 0;\nIF NOT " + c.call +
                                         " THEN N := N + 1;\nIF PARAMSTR(1) = '" + std::to_string(draws) +
                                         "' THEN BEGIN\n  WRITELN(INTTOSTR(N) + ' failed');\n  HALT(0);\nEND;");
        const std::string told = std::to_string(c.fails ? draws : 0) + " failed\n";
        EXPECT_NE(run.err.find(told), std::string::npos) << c.call << "\n" << run.err;
      } else {
        const int fields = c.where == TWhere::kFields ? draws : 1;
        run = RunFieldsInChild(dir, fields, counted + "RESULT := INTTOSTR(N) + ' failed';\n");
        const std::string told = std::to_string(c.fails ? draws / fields : 0) + " failed\"";
        for (const int field : {1, fields})
          EXPECT_NE(run.out.find("\"F" + std::to_string(field) + "\":\"" + told), std::string::npos)
              << c.call << "\n" << run.out;
      }
      EXPECT_FALSE(run.timedOut) << c.call;
      EXPECT_EQ(run.exitCode, kExitDone) << c.call << "\n" << run.err;
      return run.maxRssKb;
    };
    const long few = peak(c.few), many = peak(c.many);
    // Each file kept open, or each page decoded anew and kept by its
    // drawing, would hold 1 MB or more: the many draws would add hundreds of MB.
    EXPECT_LT(many - few, 64 * 1024) << c.call << ": " << few << " KB after " << c.few << " draws, " << many
                                     << " KB after " << c.many;
  }
}

// ---- failures inside the filter ------------------------------------------------

class FilterFailures : public FilterTest {};

TEST_F(FilterFailures, AFailureInsideAPageIsToldAndStopsTheDocument) {
  host->Callbacks()->HostOpenResource = [](HostRecord*, HostHandle*, const ShortString*,
                                           const ShortString*) -> int32_t {
    throw std::runtime_error("the host lost its page store");
  };
  ASSERT_EQ(Open(kHeaderLine + "WRITELN('page ' + PARAMSTR(1));\n"
                               "IF PARAMSTR(1) = '2' THEN B := RESOURCE('form.tif');\nWRITELN('drawn');"),
            kFilterOpened);
  EXPECT_EQ(Pages(5), (std::vector<int32_t>{kFilterPageMade, kFilterStop}));
  const std::string told = "The input filter failed making page 2: the host lost its page store";
  EXPECT_EQ(host->Messages(), std::vector<std::string>{told});
  EXPECT_NE(host->ModuleOutput().find("page 2\n? " + told + "\n"), std::string::npos) << host->ModuleOutput();
  // The document stays stopped.
  EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop);
  EXPECT_EQ(host->Messages().size(), 1u);
}

// lumeta open tells a document whose making failed by its exit code, as
// lumeta run tells a field's.
TEST(LumetaOpenFailures, AReportedFailureExitsWith1) {
  ScratchFolder dir;
  // Runaway recursion on page 2: a run-time error.
  const std::string file = dir.Write("fails.qv3", kHeaderLine +
                                                      "FUNCTION R(N: NUMBER): NUMBER;\nBEGIN\n  RESULT := R(N + 1);\nEND;\n"
                                                      "IF PARAMSTR(1) = '2' THEN X := R(1);");
  std::ostringstream out, err;
  EXPECT_EQ(OpenFile(file, "", 5, "", kFilterPath, out, err), kExitPartly) << err.str();
  EXPECT_EQ(out.str(), "1\n");
  EXPECT_NE(err.str().find("Calls or blocks nested too deeply"), std::string::npos) << err.str();
}

// Memory that runs out in the host while a page is drawn (the drawings of
// a script that draws without end take it all, or a PDF page's rendering
// finds none) ends the document or the field as the engine's own "Out of
// memory" does: told, and exit 1; the script never goes on believing the
// page drawn.
TEST(LumetaOpenFailures, MemoryThatRunsOutWhileAPageIsDrawnIsToldAndExitsWith1) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer reserves terabytes of shadow memory up front: no address
  // space limit leaves it room to start.
  GTEST_SKIP() << "address space limits do not apply under the sanitizer";
#endif
  ScratchFolder dir;
  const std::string pdf = dir.File("letterhead.pdf");
  NoisePdf(pdf);
  const struct {
    const char* name;
    std::string drawing;
  } drawings[] = {
      {"lines", "FOR I := 1 TO 100000000 DO LINE(0, 0, 100, 100);\n"},
      // An A4 page at 1.35 times 600 dpi: 63 million pixels, whose rendering
      // needs far more than the 1 GB leaves. Recorded in an overlay, it is
      // not cut to the page.
      {"pdf", "OV := OVERLAY_CREATE;\nIF RESOURCE(" + Quoted(pdf) +
                  ", 0, 0, 1.35, 1) THEN WRITELN('drawn') ELSE WRITELN('not drawn');\n"},
  };
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  for (const auto& d : drawings) {
    const std::string file = dir.Write("draw.qv3", kHeaderLine + "WRITELN('page ' + PARAMSTR(1));\n"
                                                   "IF PARAMSTR(1) = '2' THEN BEGIN\n" + d.drawing + "END;\n"
                                                   "IF PARAMSTR(1) = '3' THEN HALT(0);\n");
    dir.Write("field.qv3", d.drawing + "RESULT := 'went on';\n");
    const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 5100, "height": 6600}],
      "fields": [{"name": "F", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: ^field.qv3"}]})");
    const struct {
      const char* name;
      std::vector<std::string> args;
      std::string told;
    } cases[] = {
        {"open", {"open", file}, "page 2\n"},
        {"run", {"run", doc}, "*** ? Out of memory\n"},
    };
    for (const auto& c : cases) {
      // 600 MB of address space: the host with its libraries takes a few
      // hundred MB, the PDF page's rendering (in strips, beside the picture
      // Poppler scales whole) more than the rest.
      std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", lumeta};
      command.insert(command.end(), c.args.begin(), c.args.end());
      const TChildRun run = RunChild(command, {.timeoutSeconds = 600});
      const std::string where = std::string(d.name) + " " + c.name + "\n" + run.err;
      EXPECT_FALSE(run.timedOut) << where;
      EXPECT_EQ(run.exitCode, kExitPartly) << where;
      EXPECT_NE(run.err.find(c.told), std::string::npos) << where;
      EXPECT_NE(run.err.find("Out of memory"), std::string::npos) << where;
      EXPECT_EQ(run.err.find("drawn"), std::string::npos) << where;
      EXPECT_EQ(run.err.find("page 3"), std::string::npos) << where;
    }
  }
}

}  // namespace

namespace {

// The caller's folder, the current one again when this goes.
class CallerFolder {
 public:
  explicit CallerFolder(const std::string& folder) : was_(fs::current_path()) { fs::current_path(folder); }
  ~CallerFolder() { fs::current_path(was_); }

 private:
  fs::path was_;
};

// The names a control file holds are the document's, wherever lumeta open is
// called from; the --out folder is the caller's.
TEST(LumetaOpenFolders, RelativeNamesAreTheDocumentsAndTheOutFolderTheCallers) {
  ScratchFolder docs, caller;
  EnsureGuiApplication();
  QImage mark(40, 40, QImage::Format_RGB32);
  mark.fill(Qt::black);
  ASSERT_TRUE(mark.save(QString::fromStdString(docs.File("mark.png"))));
  docs.Write("words.txt", "from the document's folder\n");
  const std::string file = docs.Write("doc.qv3", kHeaderLine +
      "IF RESOURCE('mark.png', 100, 100) THEN WRITELN('drawn') ELSE WRITELN('not drawn');\n"
      "F := OPENFILE('words.txt'); WRITELN(READLINE(F)); CLOSEFILE(F);\n"
      "HALT(0);\n");
  std::ostringstream out, err;
  int code;
  {
    const CallerFolder inCaller(caller.File(""));
    code = OpenFile(file, "", 5, "pages", kFilterPath, out, err);
    EXPECT_TRUE(fs::equivalent(fs::current_path(), caller.File(""))) << "the caller's folder is current again";
  }
  EXPECT_EQ(code, kExitDone) << err.str();
  EXPECT_EQ(out.str(), "1\n");
  EXPECT_NE(err.str().find("drawn\nfrom the document's folder\n"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("not drawn"), std::string::npos) << err.str();
  const QImage page(QString::fromStdString(caller.File("pages/page-001.png")));
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(qGray(page.pixel(120, 120)), 0);
  EXPECT_EQ(qGray(page.pixel(90, 90)), 255);
}

// A file the script leaves open that cannot be written completely is a
// failure in lumeta open and lumeta run alike, told as qv3 tells it.
TEST(LumetaOpenFailures, AFileLeftOpenThatCannotBeWrittenIsToldAndExitsWith1) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ScratchFolder dir;
  const std::string lost = "F := CREATEFILE('/dev/full');\nWRITELINE(F, 'lost');\n";
  const std::string file = dir.Write("doc.qv3", kHeaderLine + lost + "HALT(0);\n");
  dir.Write("field.qv3", lost + "RESULT := 'went on';\n");
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 100, "height": 100}],
    "fields": [{"name": "F", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: ^field.qv3"}]})");
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  for (const std::vector<std::string>& command : {std::vector<std::string>{lumeta, "open", file},
                                                   std::vector<std::string>{lumeta, "run", doc}}) {
    const TChildRun run = RunChild(command, {.timeoutSeconds = 120});
    EXPECT_EQ(run.exitCode, kExitPartly) << command[1] << "\n" << run.err;
    EXPECT_NE(run.err.find("Files left open by the script could not be written completely"), std::string::npos)
        << command[1] << "\n" << run.err;
  }
}

// A damaged PDF file that names an object far beyond its size is refused
// at once and in little memory, however often it is drawn.
TEST(DocumentResourceFiles, ADamagedPdfFileIsRefusedInLittleMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "address space limits do not apply under the sanitizer";
#endif
  ScratchFolder dir;
  const std::string pdf = dir.Write("damaged.pdf", "%PDF-1.4\n17006287 0 obj\n<<>>\nendobj\n%%EOF\n");
  const std::string file = dir.Write("doc.qv3", kHeaderLine +
      "FOR I := 1 TO 3 DO IF RESOURCEPDF(" + Quoted(pdf) + ") THEN WRITELN('drawn') ELSE WRITELN('refused');\n"
      "HALT(0);\n");
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  // 1 GB of address space: the host with its libraries takes a few hundred MB.
  const TChildRun run = RunChild({"/bin/sh", "-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", lumeta, "open", file},
                                 {.timeoutSeconds = 600});
  EXPECT_EQ(run.exitCode, kExitDone) << run.err;
  EXPECT_NE(run.err.find("refused\nrefused\nrefused\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Out of memory"), std::string::npos) << run.err;
}

// A RESOURCE name is taken byte for byte, as the file built-ins take it; one
// the host cannot take whole (more than 255 bytes) is said to be so; a
// picture and a PDF page at a scale of 0 or below are both not drawn.
TEST(DocumentResourceFiles, NamesAreTakenByteForByteAndWhatCannotBeDrawnIsSaid) {
  ScratchFolder dir;
  EnsureGuiApplication();
  const std::string latin1 = dir.File("mark\xe9.png");
  QImage mark(40, 40, QImage::Format_RGB32);
  mark.fill(Qt::black);
  ASSERT_TRUE(mark.save(QString::fromStdString(dir.File("mark.png"))));
  fs::copy_file(dir.File("mark.png"), latin1);
  const std::string longName = dir.File(std::string(120, 'a') + "/" + std::string(120, 'b') + "/mark.png");
  fs::create_directories(fs::path(longName).parent_path());
  fs::copy_file(dir.File("mark.png"), longName);
  const std::string file = dir.Write("doc.qv3", kHeaderLine +
      "IF FILEEXISTS(" + Quoted(latin1) + ") THEN WRITELN('exists');\n"
      "IF RESOURCE(" + Quoted(latin1) + ", 100, 100) THEN WRITELN('latin drawn') ELSE WRITELN('latin refused');\n"
      "IF RESOURCE(" + Quoted(longName) + ") THEN WRITELN('long drawn') ELSE WRITELN('long refused');\n"
      "IF RESOURCE(" + Quoted(dir.File("mark.png")) + ", 0, 0, 0) THEN WRITELN('zero drawn') ELSE WRITELN('zero refused');\n"
      "IF RESOURCE(" + Quoted(dir.File("mark.png")) + ", 300, 300, -1) THEN WRITELN('mirror drawn') ELSE WRITELN('mirror refused');\n"
      "HALT(0);\n");
  const TChildRun run = RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "open", file}, {.timeoutSeconds = 120});
  EXPECT_NE(run.err.find("exists\nlatin drawn\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("RESOURCE: the file name is longer than 255 bytes"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("long refused\nzero refused\nmirror refused\n"), std::string::npos) << run.err;
  // What was said in the host's log is a failure of the document.
  EXPECT_EQ(run.exitCode, kExitPartly) << run.err;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Under any limit on memory, lumeta open of pages with a raster PDF
// letterhead (a picture Poppler scales to the whole page) either writes
// every page complete, or ends with "Out of memory" and exit 1, the pages
// it wrote complete, counted and the first ones; it never crashes, hangs or
// writes a page without its letterhead.
TEST(LumetaOpenFailures, UnderAMemoryLimitEveryPageWrittenIsCompleteOrTheRunSaysOutOfMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "address space limits do not apply under the sanitizer";
#endif
  ScratchFolder dir;
  EnsureGuiApplication();
  const std::string pdf = dir.File("letterhead.pdf");
  {
    QImage picture(1275, 1650, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y) std::memset(picture.scanLine(y), y % 40 < 3 ? 0 : 200 + y % 50, 1275);
    QPdfWriter writer(QString::fromStdString(pdf));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(600);
    QPainter p(&writer);
    p.drawImage(QRect(0, 0, 5100, 6600), picture);
  }
  const std::string file = dir.Write("doc.qv3", kHeaderLine +
      "IF NOT RESOURCE(" + Quoted(pdf) + ") THEN WRITELN('not drawn');\n"
      "IF PARAMSTR(1) = '4' THEN HALT(0);\n");
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  const TChildRun whole = RunChild({lumeta, "open", file, "--out", dir.File("whole")}, {.timeoutSeconds = 600});
  ASSERT_EQ(whole.exitCode, kExitDone) << whole.err;
  for (const int megabytes : {700, 900, 1100, 1300, 1500}) {
    const std::string out = dir.File("limit-" + std::to_string(megabytes));
    const std::string limit = "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"";
    const TChildRun run = RunChild({"/bin/sh", "-c", limit, lumeta, "open", file, "--out", out}, {.timeoutSeconds = 600});
    const std::string where = std::to_string(megabytes) + " MB\n" + run.err;
    ASSERT_FALSE(run.timedOut) << where;
    size_t written = 0;
    if (fs::is_directory(out))
      for (const auto& page : fs::directory_iterator(out)) {
        ++written;
        EXPECT_EQ(ReadBytes(page.path().string()), ReadBytes(dir.File("whole/" + page.path().filename().string())))
            << page.path().filename() << " at " << where;
      }
    EXPECT_EQ(run.out, std::to_string(written) + "\n") << where;
    EXPECT_EQ(run.err.find("not drawn"), std::string::npos) << where;
    // The pages written are the first ones, without a gap.
    std::vector<std::string> first;
    for (size_t page = 1; page <= written; ++page) first.push_back(PageFileName(page, 0));
    EXPECT_EQ(Names(out), first) << where;
    // A page reserves what it needs, and the pages in work wait for room
    // rather than fail: from 900 MB on the run has room; below, the PDF
    // page's rendering may find none.
    if (megabytes >= 900 || run.exitCode == kExitDone) {
      EXPECT_EQ(run.exitCode, kExitDone) << where;
      EXPECT_EQ(written, 4u) << where;
    } else {
      EXPECT_EQ(run.exitCode, kExitPartly) << where;
      EXPECT_NE(run.err.find("Out of memory"), std::string::npos) << where;
    }
  }
}

// Under a limit on address space too tight for the host's painter threads,
// lumeta open fails at once with exit 1, never waiting on threads that
// cannot start.
TEST(LumetaOpenFailures, UnderATightMemoryLimitTheRunFailsAtOnce) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "address space limits do not apply under the sanitizer";
#endif
  ScratchFolder dir;
  const std::string file = dir.Write("doc.qv3", kHeaderLine + "TEXT(600, 600, 'page ' + PARAMSTR(1));\n");
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  for (const int megabytes : {100, 125, 150, 175}) {
    const std::string limit = "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"";
    const TChildRun run = RunChild({"/bin/sh", "-c", limit, lumeta, "open", file, "--pages", "2", "--out",
                                    dir.File("out")},
                                   {.timeoutSeconds = 40});
    const std::string where = std::to_string(megabytes) + " MB\n" + run.err;
    EXPECT_FALSE(run.timedOut) << where;
    EXPECT_EQ(run.exitCode, kExitPartly) << where;
  }
}

}  // namespace
