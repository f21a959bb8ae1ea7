// The stand-in host: documents, the run and configure commands, and the
// entries plug-ins and scripts call.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "hostfixture.h"
#include "tests/support/childrun.h"
#include "tests/support/nonregularfiles.h"
#include "platform/fileapi.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "standins/lumeta/commands.h"
#include "standins/lumeta/openfile.h"

namespace {

// One document that must fail to load: its JSON text and a piece of the message expected on
// standard error. json is a bare pointer, so the longConfig case needs that string to live until
// the loop ends, which it does as a local of the same test.
struct BadDocument {
  const char* json;
  const char* complaint;
};

// Each bad document goes through the whole run: it must exit with kExitBadInput, name the file
// followed by ": " and the complaint on standard error, and print no values at all, so a
// half-loaded document never yields output.
TEST(LumetaDocument, BadDocumentsExitWith2AndSayWhatIsWrong) {
  ScratchDir dir;
  // "FLAGS: 8EXPR: " and 242 bytes: one more than a plug-in takes.
  const std::string longConfig = R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", )"
                                 R"("rect": [0, 0, 1, 1], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: )" +
                                 std::string(242, '7') + R"("}]})";
  const BadDocument cases[] = {
      {R"({"pages": [)", "not valid JSON (at line 1, column 12 (byte 12))"},
      {"{\"pages\": [\n  {\"width\": 10,\n   \"height\": 5,,}]}", "not valid JSON (at line 3, column 16 (byte 44))"},
      {R"({"pages": [{"width": 8E3858, "height": 1}]})",
       "not valid JSON (number overflow parsing '8E3858', at line 1, column 27 (byte 27))"},
      {"{\"pages\": [\n  {\"width\": 1e999, \"height\": 1}]}",
       "not valid JSON (number overflow parsing '1e999', at line 2, column 17 (byte 29))"},
      {R"([1, 2])", "the document: must be an object"},
      {R"({"fields": []})", "\"pages\" must be a list of at least one page"},
      {R"({"pages": [{"width": 10}]})", "page 1: \"height\" is missing"},
      {R"({"pages": [{"width": 10, "height": 0}]})", "page 1: width and height must be positive"},
      {R"({"pages": [{"width": 10, "height": 5, "image": "none.png"}]})", "page 1: image \"none.png\" not found"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"rect": [0, 0, 1, 1]}]})",
       "field 1: \"name\" is missing"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "rect": [0, 0, 1]}]})",
       "field 1 (\"A\"): \"rect\" must be four integers"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "rect": [5, 0, 1, 1]}]})",
       "left <= right"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "page": 2, "rect": [0, 0, 1, 1]}]})",
       "\"page\" names no page"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "rect": [0, 0, 1, 1],
          "children": [{"name": "A", "rect": [0, 0, 1, 1]}]}]})",
       "child 1 (\"A\"): the name is used by another field"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "rect": [0, 0, 1, 1],
          "plugin": "../evil.so"}]})",
       "\"plugin\" must be a file name"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "rect": [0, 0, 1, 1], "value": 3}]})",
       "\"value\" must be a text"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "B", "rect": [0, 0, 1, 1]},
          {"name": "Z\r\nexpression=^/path/evil.qv3\r\nflags=1", "rect": [0, 0, 1, 1]}]})",
       R"(field 2 ("Z\u000d\u000aexpression=^/path/evil.qv3\u000d\u000aflags=1"): the name holds a line break)"},
      {R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A\u0000B", "rect": [0, 0, 1, 1]}]})",
       R"(field 1 ("A\u0000B"): the name holds a NUL character)"},
      {longConfig.c_str(),
       R"(field 1 ("A"): "config" is 256 bytes long, more than the 255 a plug-in takes)"},
  };
  for (const BadDocument& c : cases) {
    // Every case rewrites the same bad.json, so each run sees only its own text and the path in
    // each complaint is the same.
    const std::string path = dir.Write("bad.json", c.json);
    std::ostringstream out, err;
    // Only the exit code, the error text and an empty output are checked; the third argument is
    // left empty.
    EXPECT_EQ(RunDocument(path, kPluginFolder, "", out, err), kExitBadInput) << c.json;
    EXPECT_NE(err.str().find(path + ": "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find(c.complaint), std::string::npos) << err.str();
    // Nothing on standard output: a document that fails to load prints no JSON object, not even an
    // empty one.
    EXPECT_EQ(out.str(), "");
  }
  // Fields nested without end would exhaust the stack of every walk.
  std::string deep = R"({"pages": [{"width": 10, "height": 5}], "fields": [)";
  // Opens 100 fields, each holding the next in its "children" list, so the innermost sits 100
  // levels down, past the 64 the loader allows.
  for (int i = 0; i < 100; ++i) deep += R"({"name": "F)" + std::to_string(i) + R"(", "rect": [0, 0, 1, 1], "children": [)";
  // Each "]}" closes one field's children list and then the field itself.
  for (int i = 0; i < 100; ++i) deep += "]}";
  // Closes the top-level "fields" list and the document, so the text is well-formed JSON and the
  // only complaint left is the depth.
  deep += "]}";
  {
    const std::string path = dir.Write("deep.json", deep);
    std::ostringstream out, err;
    EXPECT_EQ(RunDocument(path, kPluginFolder, "", out, err), kExitBadInput);
    EXPECT_NE(err.str().find("fields are nested deeper than 64 levels"), std::string::npos) << err.str();
  }
  std::ostringstream out, err;
  // A path that does not exist is refused like a bad document, with kExitBadInput and "cannot be
  // read".
  EXPECT_EQ(RunDocument(dir.File("missing.json"), kPluginFolder, "", out, err), kExitBadInput);
  EXPECT_NE(err.str().find("missing.json: cannot be read"), std::string::npos);
}

// The PNG checksum, to make a well-formed header that claims a huge image.
uint32_t Crc32(std::string_view bytes) {
  // The reflected CRC-32 with polynomial 0xEDB88320, as PNG chunks carry it: start with all bits
  // set, take each byte from its low bit up, and invert the result.
  uint32_t c = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only after a 1 is shifted out, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Stores v most significant byte first, as PNG stores its integers; the caller must leave four
// bytes from `at`, since operator[] checks no bounds.
void PutBigEndian(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

TEST(LumetaDocument, APageImageThatCannotBeDecodedIsABadDocument) {
  ScratchDir dir;
  // A one-bit image whose pixels follow a fixed arithmetic pattern, so its IDAT data has a real
  // length for the cut and checksum cases below.
  QImage noise(200, 100, QImage::Format_Mono);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, (x * 7 + y * 13) % 5 == 0);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  // Encoded in memory through QBuffer, so no file exists until the damaged copies are written.
  ASSERT_TRUE(noise.save(&buffer, "PNG"));
  const std::string png = encoded.toStdString();
  // The first IDAT chunk: its four type bytes start here, its four length bytes lie just before
  // them, its data just after, and its four CRC bytes follow the data.
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // Only the low two bytes of the big-endian length are read, which holds while the data stays
  // under 65536 bytes; the raw pixels here are 100 rows of one filter byte and 25 pixel bytes,
  // 2600 bytes before compression.
  const size_t idatLength = static_cast<unsigned char>(png[idat - 2]) * 256u + static_cast<unsigned char>(png[idat - 1]);
  std::string badCrc = png;
  // idat + 4 + idatLength is the chunk's first CRC byte: the pixel data stays intact and only its
  // checksum stops matching, which must still count as damage.
  badCrc[idat + 4 + idatLength] ^= 0x5A;
  // The header (at 12: "IHDR", width, height, ...) claims 100000 x 100000.
  std::string huge = png;
  // After the 8-byte signature come the IHDR length (bytes 8 to 11), its type at 12, the width at
  // 16 and the height at 20; its 13 data bytes end at 28, so its CRC sits at 29.
  PutBigEndian(huge, 16, 100000);
  PutBigEndian(huge, 20, 100000);
  // The CRC covers type and data, 4 + 13 = 17 bytes from offset 12; recomputing it keeps the
  // header well-formed, so the refusal can come only from the size.
  PutBigEndian(huge, 29, Crc32(std::string_view(huge).substr(12, 17)));

  struct BadImage {
    const char* name;
    std::string bytes;
    const char* complaint;
  };
  // cut.png stops halfway through the IDAT data. short.pbm's header "P4\n16 16\n" is 9 bytes and
  // promises 16 rows of 2 bytes, 32 bytes, but only 3 follow. wide.pbm has no pixel data at all
  // yet is reported as too large, so the size check comes before the data is read.
  const BadImage cases[] = {
      {"words.png", "not an image at all\n", "is not a PNG or PBM image"},
      {"cut.png", png.substr(0, idat + 4 + idatLength / 2), "is damaged or cut short"},
      {"crc.png", badCrc, "is damaged or cut short"},
      {"short.pbm", std::string("P4\n16 16\n\0\0\0", 12), "is damaged or cut short"},
      {"huge.png", huge, "is too large (100000 x 100000 pixels)"},
      {"wide.pbm", "P4\n# wide\n40000 2\n", "is too large (40000 x 2 pixels)"},
  };
  for (const BadImage& c : cases) {
    // The image is written beside the document and named relative to it; every case reuses
    // doc.json.
    dir.Write(c.name, c.bytes);
    const std::string doc = dir.Write("doc.json", std::string(R"({"pages": [{"width": 600, "height": 600, "image": ")") +
                                                      c.name + "\"}]}");
    std::ostringstream out, err;
    EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitBadInput) << c.name;
    // Compared whole: exactly one line, with the "lumeta: " prefix, the document path, the page
    // counted from 1 and the image name as the document writes it.
    EXPECT_EQ(err.str(), "lumeta: " + doc + ": page 1: image \"" + c.name + "\" " + c.complaint + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

// A page image is data: a FIFO, a folder or a device in its place makes a
// bad document at load, and one put there after the load draws as no image,
// without the host waiting on it.
TEST(LumetaDocument, APageImageThatIsNoRegularFileIsRefusedWithoutWaiting) {
  ScratchDir dir;
  QImage black(4, 4, QImage::Format_Mono);
  black.fill(1);
  // A valid image, used after the refused cases to load a good document.
  ASSERT_TRUE(black.save(QString::fromStdString(dir.File("page.png"))));
  // A FIFO with no writer: opening it to read would block, so it has to be refused without being
  // opened for its data.
  ASSERT_EQ(mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder.png"));
  // A link to a device whose data never ends; the complaint shows the check looks at what the link
  // leads to, not at the link.
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.png"));
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.png", "cannot be read (Not a regular file)"},
      {"folder.png", "cannot be read (Is a directory)"},
      {"zero.png", "cannot be read (Not a regular file)"},
  };
  const auto document = [&](const std::string& image) {
    return dir.Write("doc.json", R"({"pages": [{"width": 600, "height": 600, "image": ")" + image + "\"}]}");
  };
  for (const auto& [name, complaint] : cases) {
    const std::string doc = document(name);
    std::ostringstream out, err;
    EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitBadInput) << name;
    EXPECT_EQ(err.str(), "lumeta: " + doc + ": page 1: image \"" + name + "\" " + complaint + "\n");
  }

  LumetaDocument loaded;
  std::string error;
  // Loaded while page.png is still a regular file, so the checks made at load pass.
  ASSERT_TRUE(LoadDocument(document("page.png"), loaded, error)) << error;
  const LumetaHost host(std::move(loaded));
  // PageImage reads the file when called: the same host gives no image once the file is replaced
  // below.
  EXPECT_FALSE(host.PageImage(0).isNull());
  std::filesystem::remove(dir.File("page.png"));
  // The image's place now holds a FIFO that nobody writes.
  ASSERT_EQ(mkfifo(dir.File("page.png").c_str(), 0600), 0);
  // Drawn on another thread, so a blocking read shows as a timeout here instead of hanging the
  // test.
  auto drawn = std::async(std::launch::async, [&] { return host.PageImage(0); });
  const bool done = drawn.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(done) << "the host waits on a FIFO in the page image's place";
  // A future from std::async waits in its destructor, so a read still blocked would keep the test
  // from ending without the writer below.
  if (!done) {
    // A writer that comes and goes ends the blocked read, so the test ends.
    const int writer = ::open(dir.File("page.png").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // A FIFO put in the image's place after loading draws as no image rather than an error.
  EXPECT_TRUE(drawn.get().isNull());
}

// Runs the lumeta program; its exit code, standard error in `err`, standard
// output in `out` (or into `stdoutFile`, or the descriptor `stdoutFd`, when
// given). SIGPIPE is at its default, as a shell starts a program.
int RunLumeta(const std::vector<std::string>& args, const std::string& errFile, std::string& err,
              std::string* out = nullptr, const std::string& stdoutFile = "", int stdoutFd = -1) {
  // The built program from the build's binary folder, run with this process's environment, so the
  // FAKE_SCRIPTDESK_* and display variables the tests set reach it.
  const std::string program = std::string(QV3_BIN_DIR) + "/lumeta";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The argv pointers point into the strings of `all`, which must stay unchanged until posix_spawn
  // has run.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error always goes to errFile, truncated, so err holds only this run's text.
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Without a named output file standard output goes to errFile with ".out" added, read back only
  // when `out` is given.
  const std::string outFile = stdoutFile.empty() ? errFile + ".out" : stdoutFile;
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Spawn attributes that reset the child's signal handling, so a closed pipe reaches lumeta as it
  // would when a shell starts it.
  const TDefaultSignals standardSignals;
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, standardSignals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program that cannot be started gives -1, as does one ended by a signal below; both differ
  // from every real exit code.
  if (rc != 0) return -1;
  int status = 0;
  // Waits for the child to end before its files are read, so their contents are complete.
  waitpid(pid, &status, 0);
  err = ReadWhole(errFile);
  if (out) *out = ReadWhole(outFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LumetaProgram, ExitsWith2OnABadDocumentOrCommandLine) {
  ScratchDir dir;
  const std::string bad = dir.Write("bad.json", R"({"pages": 3})");
  std::string err;
  // "pages" is a number, not a list: refused with a message naming the document, exit 2.
  EXPECT_EQ(RunLumeta({"run", bad}, dir.File("err"), err), 2);
  EXPECT_NE(err.find("lumeta: " + bad + ": \"pages\" must be a list"), std::string::npos) << err;
  EXPECT_EQ(RunLumeta({"frobnicate"}, dir.File("err"), err), 2);
  EXPECT_NE(err.find("unknown command"), std::string::npos) << err;
  // configure with a bad document and no field name exits 2 as well.
  EXPECT_EQ(RunLumeta({"configure", bad}, dir.File("err"), err), 2);
  // No command at all prints the usage on standard error and exits 2, while --help below prints it
  // on standard output and exits 0.
  EXPECT_EQ(RunLumeta({}, dir.File("err"), err), 2);
  EXPECT_NE(err.find("usage: lumeta run"), std::string::npos) << err;
  // A parameter text the filter cannot take whole is refused, not cut.
  EXPECT_EQ(RunLumeta({"open", bad, "--param", std::string(256, 'p')}, dir.File("err"), err), 2);
  EXPECT_NE(err.find("lumeta: --param is 256 bytes long, but the filter takes at most 255\n"), std::string::npos)
      << err;
  // A count of pages that makes none is refused as the others are.
  for (const char* count : {"0", "-1", "x", "100001"}) {
    EXPECT_EQ(RunLumeta({"open", bad, "--pages", count}, dir.File("err"), err), 2) << count;
    EXPECT_NE(err.find("lumeta: --pages needs a number of pages"), std::string::npos) << count << ": " << err;
  }
}

TEST(LumetaProgram, HelpPrintsTheUsageAndExits0) {
  ScratchDir dir;
  for (const char* flag : {"--help", "-h"}) {
    std::string err, out;
    EXPECT_EQ(RunLumeta({flag}, dir.File("err"), err, &out), 0) << flag;
    // rfind from position 0 matches only at the start: the output must begin with the usage line.
    EXPECT_EQ(out.rfind("usage: lumeta run DOC.json", 0), 0u) << out;
    EXPECT_EQ(err, "");
  }
}

// Every command that reads a file names a folder, or a file it cannot read,
// and stops as on a bad document: a FIFO or a device in the document's or
// the control file's place is refused at once, never waited on or read
// without end.
TEST(LumetaProgram, AFolderOrAnUnreadableFileIsNamedAndExitsWith2) {
  ScratchDir dir;
  const std::string folder = dir.Path();
  // A path under a regular file: opening it fails with ENOTDIR, shown as "Not a directory".
  const std::string underFile = dir.Write("doc.json", "{}") + "/inner.json";
  const std::string fifo = dir.File("fifo.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string notRegular = ": cannot be read (Not a regular file)";
  // Each command that takes a file (run, configure with field F, open) is tried on a folder, a
  // path under a file, a FIFO and /dev/zero; the complaint must carry the system's reason text.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"run", folder}, folder + ": cannot be read (Is a directory)"},
      {{"configure", folder, "F"}, folder + ": cannot be read (Is a directory)"},
      {{"open", folder}, folder + ": cannot be read (Is a directory)"},
      {{"run", underFile}, underFile + ": cannot be read (Not a directory)"},
      {{"configure", underFile, "F"}, underFile + ": cannot be read (Not a directory)"},
      {{"open", underFile}, underFile + ": cannot be read (Not a directory)"},
      {{"run", fifo}, fifo + notRegular},
      {{"configure", fifo, "F"}, fifo + notRegular},
      {{"open", fifo}, fifo + notRegular},
      {{"run", "/dev/zero"}, "/dev/zero" + notRegular},
      {{"configure", "/dev/zero", "F"}, "/dev/zero" + notRegular},
      {{"open", "/dev/zero"}, "/dev/zero" + notRegular},
  };
  for (const auto& [args, complaint] : cases) {
    std::vector<std::string> command{std::string(QV3_BIN_DIR) + "/lumeta"};
    command.insert(command.end(), args.begin(), args.end());
    // A time limit, so a command that waits on the FIFO or reads /dev/zero without end shows as
    // timedOut instead of hanging the suite.
    const TChildRun run = RunChild(command, {.timeoutSeconds = 30});
    EXPECT_FALSE(run.timedOut) << args[0] << " " << args[1];
    EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[1] << "\n" << run.err;
    // The complaint is a whole line with the program's prefix.
    EXPECT_NE(run.err.find("lumeta: " + complaint + "\n"), std::string::npos) << run.err;
  }
}

// A field's own control file, and the control file lumeta open reads
// through the filter, are data files like any other: whatever stands in a
// file's place is refused at once with the data-file rule's reason, never
// waited on (a FIFO, also behind a link), nor read without end.
TEST(LumetaProgram, AControlFileThatIsNoRegularFileIsRefusedAtOnce) {
  ScratchDir dir;
  // Every kind of non-regular file the support code makes in the scratch folder, each with its
  // path, a kind to name in failures and the expected reason text.
  const std::vector<TNonRegularFile> files = MakeNonRegularFiles(dir.Path());
  ASSERT_FALSE(files.empty());
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  for (const TNonRegularFile& f : files) {
    // The leading ^ makes the expression a control file path, here the non-regular file itself.
    const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 600, "height": 600}],
      "fields": [{"name": "F", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP",
                  "config": "FLAGS: 8EXPR: ^)" + f.path + R"("}]})");
    const TChildRun run = RunChild({lumeta, "run", doc}, {.timeoutSeconds = 30});
    EXPECT_FALSE(run.timedOut) << f.kind;
    // For run it is the field that fails: exit 1, and the field still appears in the output with
    // an empty value.
    EXPECT_EQ(run.exitCode, 1) << f.kind << "\n" << run.err;
    EXPECT_EQ(run.out, "{\"F\":\"\"}\n") << f.kind;
    EXPECT_NE(run.err.find(f.path + ": " + f.complaint + "\n"), std::string::npos) << f.kind << "\n" << run.err;

    // lumeta open takes the same file as its own control file: bad input, exit 2, with the reason
    // in parentheses.
    const TChildRun opened = RunChild({lumeta, "open", f.path}, {.timeoutSeconds = 30});
    EXPECT_FALSE(opened.timedOut) << f.kind;
    EXPECT_EQ(opened.exitCode, 2) << f.kind << "\n" << opened.err;
    EXPECT_NE(opened.err.find("lumeta: " + f.path + ": cannot be read (" + f.complaint + ")\n"), std::string::npos)
        << f.kind << "\n" << opened.err;
  }
}

// Whether a file is a control file shows in its first line: a large file of
// another kind is refused from its first bytes, not read whole.
TEST(LumetaProgram, ALargeFileThatIsNoControlFileIsRefusedFromItsFirstLine) {
  ScratchDir dir;
  const std::string file = dir.Write("large.txt", "a text of another kind\n");
  // 511 << 20 bytes is 511 MiB.
  constexpr uintmax_t kSize = uintmax_t{511} << 20;
  // Only the first line holds text; the rest of the file reads as zero bytes.
  std::filesystem::resize_file(file, kSize);  // sparse: no disk
  const TChildRun run = RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "open", file}, {.timeoutSeconds = 120});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // "0\n": open prints how many pages it made, none here, and exits 1 for the refused file.
  EXPECT_EQ(run.out, "0\n");
  EXPECT_NE(run.err.find(file + ": not a control file"), std::string::npos) << run.err;
  // Peak resident memory must stay under half the file's size, which reading the whole file into
  // memory would exceed.
  EXPECT_LT(static_cast<uintmax_t>(run.maxRssKb) * 1024, kSize / 2);
}

// Without any display the host draws offscreen and a field's dialogs answer
// at once, saying so among the host's log lines: no abort, no wait.
TEST(LumetaProgram, WithoutADisplayDialogsAnswerAtOnce) {
  ScratchDir dir;
  // INPUTBOX's third argument 'kept' and QUERY's third argument FALSE are the defaults the fields
  // must get without a display.
  const std::string doc = dir.Write("doc.json", R"doc({"pages": [{"width": 600, "height": 600}],
    "fields": [{"name": "ASK", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP",
                "config": "FLAGS: 8EXPR: RESULT := INPUTBOX('Ask', 'Name', 'kept')"},
               {"name": "GO", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP",
                "config": "FLAGS: 8EXPR: RESULT := QUERY('Go on?', 0, FALSE)"}]})doc");
  std::vector<std::pair<std::string, std::string>> saved;
  // All three variables a display could come from are removed for the run and put back after,
  // whatever this process held.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    unsetenv(name);
  }
  std::string err, out;
  const int code = RunLumeta({"run", doc}, dir.File("err"), err, &out);
  // Put back before the checks, so the values are restored whatever the checks find.
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(code, 0) << err;
  // ASK takes the input box's default "kept"; GO takes QUERY's default FALSE, printed as "F".
  EXPECT_EQ(out, "{\"ASK\":\"kept\",\"GO\":\"F\"}\n");
  EXPECT_NE(err.find("No display: the input box \"Ask\" was skipped and answered with its default\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("No display: the question \"Go on?\" was skipped and answered with its default, No\n"),
            std::string::npos)
      << err;
}

TEST(LumetaProgram, RunsTheFieldsPluginsAndPrintsTheValues) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", R"doc({"pages": [{"width": 600, "height": 600}],
    "fields": [{"name": "SUM", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: 2+3"},
               {"name": "SAY", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP",
                "config": "FLAGS: 0EXPR: WRITELN('said'); RESULT := 1"}]})doc");
  std::string err, out;
  EXPECT_EQ(RunLumeta({"run", doc}, dir.File("err"), err, &out), 0) << err;
  // The FLAGS: 0 field prints an empty value although its script sets RESULT to 1, while the
  // FLAGS: 8 field prints 5; WRITELN's text goes to standard error, never into the JSON.
  EXPECT_EQ(out, "{\"SUM\":\"5\",\"SAY\":\"\"}\n");
  EXPECT_EQ(err, "said\n");
}

// The invoice example computes fields from fields, by expressions and by a
// control file named relative to the document, wherever the user runs it.
TEST(LumetaProgram, TheInvoiceExampleComputesItsFields) {
  ScratchDir dir;
  // The current folder moves to the scratch folder, away from the example, so the example's
  // relative control file resolves only against the document's folder.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::string err, out;
  const int rc = RunLumeta({"run", std::string(QV3_SOURCE_DIR) + "/examples/invoice.json"}, dir.File("err"), err, &out);
  // Put back before any check.
  std::filesystem::current_path(before);
  EXPECT_EQ(rc, 0) << err;
  // 3 x 19.99 = 59.97; VAT 11.994 is 0.2 x 59.97; TOTAL is 59.97 + 11.994 = 71.964, shown as
  // 71.96; LARGE is T.
  EXPECT_EQ(out,
            "{\"QTY\":\"3\",\"PRICE\":\"19.99\",\"AMOUNT\":\"59.97\",\"VAT\":\"11.994\","
            "\"TOTAL\":\"71.96\",\"LARGE\":\"T\"}\n");
  // The example's own WRITELN line, on standard error.
  EXPECT_EQ(err, "Total of 3 items: 71.96\n");
}

// Results that cannot be written to standard output are not lost silently.
TEST(LumetaProgram, AFailedWriteOnStandardOutputIsReportedAndExits3) {
  ScratchDir dir;
  std::string err;
  // /dev/full fails every write with ENOSPC, whose text "No space left on device" must appear in
  // the report.
  EXPECT_EQ(RunLumeta({"run", std::string(QV3_SOURCE_DIR) + "/examples/invoice.json"}, dir.File("err"), err,
                      nullptr, "/dev/full"),
            kExitOutputLost);
  EXPECT_NE(err.find("lumeta: standard output: cannot be written (No space left on device)\n"), std::string::npos)
      << err;
}

// A line of a text file with a Windows-1252 byte and UTF-8 text: the field's
// value and the log a person reads show the Windows-1252 character, and the
// UTF-8 part stays as it is.
TEST(LumetaRun, StrayBytesOfATextFileShowAsWindows1252InFieldValuesAndTheLog) {
  ScratchDir dir;
  const std::string in = dir.Write("in.txt", "caf\xE9 caf\xC3\xA9\r\n");
  const std::string doc = dir.Write(
      "doc.json", R"j({"pages": [{"width": 60, "height": 30}],
    "fields": [{"name": "VALUE", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP",
                "config": "FLAGS: 8EXPR: H := OPENFILE(')j" + in + R"j('); RESULT := READLINE(H)"},
               {"name": "LOG", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP",
                "config": "FLAGS: 0EXPR: H := OPENFILE(')j" + in + R"j('); WRITELN(READLINE(H)); RESULT := 1"}]})j");
  std::ostringstream out, err;
  EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitDone) << err.str();
  EXPECT_EQ(out.str(), "{\"VALUE\":\"caf\xC3\xA9 caf\xC3\xA9\",\"LOG\":\"\"}\n");
  EXPECT_EQ(err.str(), "caf\xC3\xA9 caf\xC3\xA9\n");
}

// A reader of the results that has gone away: reported like a full disk, not
// the end of the program by a signal.
TEST(LumetaProgram, AClosedPipeOnStandardOutputIsReportedAndExits3) {
  ScratchDir dir;
  // O_CLOEXEC keeps this process's pipe ends out of the child; only the write end made its
  // standard output reaches it.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // With the read end closed before the run, each write lumeta makes gets EPIPE; with SIGPIPE at
  // its default the program must still report it and end with kExitOutputLost rather than die by
  // that signal.
  close(ends[0]);
  std::string err;
  const int code = RunLumeta({"run", std::string(QV3_SOURCE_DIR) + "/examples/invoice.json"}, dir.File("err"),
                             err, nullptr, "", ends[1]);
  // The write end is closed only after the child has ended.
  close(ends[1]);
  EXPECT_EQ(code, kExitOutputLost);
  EXPECT_NE(err.find("lumeta: standard output: cannot be written (Broken pipe)\n"), std::string::npos) << err;
}

// An output on which every write fails, as standard output on a full disk.
class FailingOutput : public std::ostream {
 public:
  // The stream writes through buffer_, which holds no buffer of its own, so every character goes
  // to overflow.
  FailingOutput() : std::ostream(&buffer_) {}

 private:
  struct : std::streambuf {
    // Returning eof marks each write as failed, so the stream's state goes bad on its first
    // output.
    int_type overflow(int_type) override { return traits_type::eof(); }
  } buffer_;
};

TEST(LumetaRun, EveryCommandFailsWhenItsResultsCannotBeWritten) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 60, "height": 30}],
    "fields": [{"name": "TOTAL", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: 2+3"}]})");
  {
    FailingOutput out;
    std::ostringstream err;
    EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitOutputLost);
    EXPECT_NE(err.str().find("lumeta: standard output: cannot be written"), std::string::npos) << err.str();
  }
  {
    // The fake editor saves the expression 2*3 with flags 8 and exits 77, so configure reaches the
    // point where it prints the stored configuration, and that print fails.
    setenv("FAKE_SCRIPTDESK_LINES", "2*3|8", 1);
    setenv("FAKE_SCRIPTDESK_EXIT", "77", 1);
    FailingOutput out;
    std::ostringstream err;
    // Only the printout is lost, and that alone must give kExitOutputLost.
    const int code = ConfigureField(doc, "TOTAL", kPluginFolder, out, err);
    unsetenv("FAKE_SCRIPTDESK_LINES");
    unsetenv("FAKE_SCRIPTDESK_EXIT");
    EXPECT_EQ(code, kExitOutputLost);
    EXPECT_NE(err.str().find("lumeta: standard output: cannot be written"), std::string::npos) << err.str();
  }
  {
    const std::string file = dir.Write("two.qv3", "// CORVELIN QV3 CONTROL\n2\n");
    FailingOutput out;
    std::ostringstream err;
    // The control file, an empty parameter text, at most 10 pages, an empty pages folder and the
    // filter library; the page count it prints is what fails to be written.
    EXPECT_EQ(OpenFile(file, "", 10, "", ProgramFolder() + "testfilter.so", out, err), kExitOutputLost);
    EXPECT_NE(err.str().find("lumeta: standard output: cannot be written"), std::string::npos) << err.str();
  }
}

// Ctrl-C or kill while a field's script runs: the script ends as HALT ends
// it, the file it has open is written, no further field runs, and lumeta
// ends by that signal as any program does.
TEST(LumetaProgram, AStopSignalWritesTheScriptsFilesAndEndsLumetaByThatSignal) {
  std::string lines;
  // The exact text the script's WRITELINE calls must leave in sig.txt: 5000 numbered lines, each
  // ended by CR LF.
  for (int i = 1; i <= 5000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  for (const int signal : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    dir.Write(
        "field.qv3",
        "H := CREATEFILE('sig.txt');\nFOR i := 1 TO 5000 DO WRITELINE(H, 'line ' + INTTOSTR(i));\n"
        "LOG('ready.txt', 'ready');\nSLEEP(600000);\nRESULT := 'not reached';\n");
    // A second field whose only trace is after.txt; its absence shows that no field runs after the
    // stop.
    dir.Write("after.qv3", "LOG('after.txt', 'ran');\n");
    const std::string doc =
        dir.Write("doc.json", R"({"pages": [{"width": 60, "height": 30}], "fields": [
      {"name": "F", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: ^field.qv3"},
      {"name": "AFTER", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: ^after.qv3"}]})");
    const TChildRun run =
        RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "run", doc},
                 {.timeoutSeconds = 60, .whileRunning = [&dir, signal](pid_t pid) {
                    // The signal is sent only once ready.txt exists, that is, after all lines are
                    // written.
                    if (WaitForFile(dir.File("ready.txt"))) kill(pid, signal);
                  }});
    EXPECT_FALSE(run.timedOut);
    // The child must end by the very signal sent, not by exiting with a code.
    EXPECT_EQ(run.signal, signal) << run.err;
    const std::string written = ReadWhole(dir.File("sig.txt"));
    // Compared whole: every line written before the stop must reach the file.
    EXPECT_TRUE(written == lines) << "sig.txt holds " << written.size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(dir.File("after.txt")));
    // A stopped run prints no values.
    EXPECT_EQ(run.out, "");
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(run.err.find("lumeta: stopped by " + name + "\n"), std::string::npos) << run.err;
  }
}

TEST(LumetaRun, PrintsEveryFieldValueByNameAndWritesThePages) {
  ScratchDir dir;
  // Two pages of different sizes; B is a child of A placed on page 2, and C has no value.
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 600, "height": 300}, {"width": 100, "height": 50}],
    "fields": [{"name": "A", "rect": [0, 0, 10, 10], "value": "one",
                "children": [{"name": "B", "page": 2, "rect": [0, 0, 1, 1], "value": "two"}]},
               {"name": "C", "rect": [0, 0, 1, 1]}]})");
  std::ostringstream out, err;
  // Pages are written as page-001.png, page-002.png and so on into the given folder.
  EXPECT_EQ(RunDocument(doc, kPluginFolder, dir.File("out"), out, err), kExitDone) << err.str();
  // Values are printed in document order, a child right after its parent; a field without a value
  // prints as an empty string.
  EXPECT_EQ(out.str(), "{\"A\":\"one\",\"B\":\"two\",\"C\":\"\"}\n");
  QImage first(QString::fromStdString(dir.File("out/page-001.png")));
  QImage second(QString::fromStdString(dir.File("out/page-002.png")));
  EXPECT_EQ(first.size(), QSize(600, 300));
  EXPECT_EQ(second.size(), QSize(100, 50));
}

// As in a viewer, a field's relative control file and a page's relative
// image are the document's; the folder the pages go to is the caller's, and
// the caller's folder is the current one again afterwards.
TEST(LumetaRun, RelativePathsInTheDocumentAreTakenFromItsFolder) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("doc"));
  std::filesystem::create_directories(dir.File("caller"));
  // A 4 x 2 plain PBM, in which 1 is black: its top-left pixel is black, so page pixel (0, 0)
  // shows the image.
  dir.Write("doc/page.pbm", "P1\n4 2\n1 1 0 0\n0 0 0 0\n");
  dir.Write("doc/draw.qv3", "COLOUR(0, 0, 0);\nPEN(2);\nLINE(10, 10, 50, 10);\nRESULT := 'drawn';\n");
  dir.Write("doc/doc.json", R"({"pages": [{"width": 60, "height": 20, "image": "page.pbm"}],
    "fields": [{"name": "F", "rect": [0, 0, 60, 20], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: ^draw.qv3"}]})");
  const std::filesystem::path before = std::filesystem::current_path();
  // Run from a sibling folder, so the document path is ../doc/doc.json and page.pbm and draw.qv3
  // resolve only against the document's folder.
  std::filesystem::current_path(dir.File("caller"));
  std::ostringstream out, err;
  // "pages" is relative and lands under the caller's folder, in caller/pages.
  const int code = RunDocument("../doc/doc.json", kPluginFolder, "pages", out, err);
  // Read before restoring: RunDocument must have left the current folder at caller.
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(before);
  EXPECT_EQ(code, kExitDone) << err.str();
  EXPECT_TRUE(std::filesystem::equivalent(after, dir.File("caller")));
  EXPECT_EQ(out.str(), "{\"F\":\"drawn\"}\n");
  const QImage page(QString::fromStdString(dir.File("caller/pages/page-001.png")));
  ASSERT_EQ(page.size(), QSize(60, 20));
  EXPECT_EQ(page.pixelColor(0, 0), QColor(Qt::black)) << "the page image";
  EXPECT_EQ(page.pixelColor(30, 10), QColor(Qt::black)) << "the field's drawing";
  EXPECT_EQ(page.pixelColor(30, 15), QColor(Qt::white));
}

TEST(LumetaRun, AMissingPluginIsReportedAndTheRunGoesOn) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 60, "height": 30}],
    "fields": [{"name": "A", "rect": [0, 0, 10, 10], "plugin": "nothere.LMP", "value": "v"}]})");
  std::ostringstream out, err;
  // The run finishes but exits with the partial-failure code.
  EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitPartly);
  EXPECT_NE(err.str().find("field \"A\": " + kPluginFolder + "nothere.LMP: cannot be loaded"), std::string::npos)
      << err.str();
  // The field's "value" from the document is still printed, as no plug-in changed it.
  EXPECT_EQ(out.str(), "{\"A\":\"v\"}\n");
}

// A field whose action reports an error fails the run; the fields after it
// still run.
TEST(LumetaRun, AFieldWhoseActionReportsAnErrorMakesTheRunExit1) {
  ScratchDir dir;
  // F calls itself without end: a runaway recursion that must end as this field's error, not end
  // the whole run.
  const std::string runaway = dir.Write("runaway.qv3",
                                        "FUNCTION F(N: NUMBER): NUMBER;\nBEGIN\n  RESULT := F(N + 1);\nEND;\n"
                                        "X := F(1);\n");
  // Three ways a field fails: a conversion error in an expression, a control file that does not
  // exist, and the recursion above.
  const std::string configs[] = {"FLAGS: 8EXPR: STRTOINT('x')", "FLAGS: 8EXPR: ^" + dir.File("none.qv3"),
                                 "FLAGS: 8EXPR: ^" + runaway};
  for (const std::string& config : configs) {
    nlohmann::json doc = nlohmann::json::parse(R"({"pages": [{"width": 60, "height": 30}], "fields": [
      {"name": "BAD", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP"},
      {"name": "AFTER", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: 2+3"}]})");
    // Set through nlohmann::json, so the path is written as a valid JSON string whatever
    // characters it holds.
    doc["fields"][0]["config"] = config;
    std::ostringstream out, err;
    EXPECT_EQ(RunDocument(dir.Write("doc.json", doc.dump()), kPluginFolder, "", out, err), kExitPartly)
        << config << "\n" << err.str();
    // AFTER still runs and gives 5.
    EXPECT_NE(out.str().find("\"AFTER\":\"5\""), std::string::npos) << out.str();
  }
}

// A key the format does not know is named on standard error, with where it
// is; the run goes on and prints every value.
TEST(LumetaDocument, UnknownKeysAreNamedAndTheRunGoesOn) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", R"doc({"pages": [{"width": 600, "height": 600, "dpi": 300}],
    "fields": [{"name": "A", "rect": [0, 0, 10, 10], "vale": "x", "plugin": "evaluate.LMP",
                "config": "FLAGS: 8EXPR: 2+3"},
               {"name": "B", "rect": [0, 0, 10, 10], "pluggin": "evaluate.LMP",
                "children": [{"name": "C", "rect": [0, 0, 1, 1], "Value": "c"}]}],
    "feilds": []})doc");
  std::ostringstream out, err;
  EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitDone) << err.str();
  // B's plug-in key is misspelt, so it has no plug-in and prints empty; C's "Value" differs in
  // case and is ignored as well.
  EXPECT_EQ(out.str(), "{\"A\":\"5\",\"B\":\"\",\"C\":\"\"}\n");
  const std::string lead = "lumeta: " + doc + ": ";
  // The order follows the walk, not the file: top-level keys first, then each page, then each
  // field followed by its children, each with its place spelled out.
  EXPECT_EQ(err.str(), lead + "unknown key \"feilds\" (ignored)\n" +
                           lead + "page 1: unknown key \"dpi\" (ignored)\n" +
                           lead + "field 1 (\"A\"): unknown key \"vale\" (ignored)\n" +
                           lead + "field 2 (\"B\"): unknown key \"pluggin\" (ignored)\n" +
                           lead + "field 2 (\"B\") child 1 (\"C\"): unknown key \"Value\" (ignored)\n");
}

// Keys and names come from the file: what a terminal would obey in them
// (escape sequences, bells) is shown escaped, never sent to it.
TEST(LumetaDocument, ControlCharactersInKeysAndNamesAreShownEscaped) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", R"doc({"pages": [{"width": 600, "height": 600,
      "\u001b]0;pwned\u0007\u001b[31mred": 1}],
    "fields": [{"name": "A\u001b[2J\u009b", "rect": [0, 0, 10, 10], "plugin": "none.LMP", "\\\"": 2}]})doc");
  std::ostringstream out, err;
  EXPECT_EQ(RunDocument(doc, kPluginFolder, "", out, err), kExitPartly);
  const std::string lead = "lumeta: " + doc + ": ";
  const std::string text = err.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  // \xC2\x9B is the UTF-8 form of the C1 control U+009B; it must not appear raw either.
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
  EXPECT_NE(text.find(lead + R"(page 1: unknown key "\u001b]0;pwned\u0007\u001b[31mred" (ignored))" "\n"),
            std::string::npos) << text;
  // The backslash and the quote are each escaped with a backslash, as in a JSON string.
  EXPECT_NE(text.find(lead + R"(field 1 ("A\u001b[2J\u009b"): unknown key "\\\"" (ignored))" "\n"),
            std::string::npos) << text;
  // The failure of the missing plug-in names the field escaped in the same way.
  EXPECT_NE(text.find(R"(lumeta: field "A\u001b[2J\u009b": )"), std::string::npos) << text;
}

TEST(LumetaDocument, QuotedForLogEscapesWhatATerminalWouldObey) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"TOTAL", R"("TOTAL")"},
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "\"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC\""},  // UTF-8 stays
      {"a\tb\nc\x7F", R"("a\u0009b\u000ac\u007f")"},
      {"\xC2\x85\xC2\x9B", R"("\u0085\u009b")"},  // C1 controls
      {"\xFF\xC3", R"("\xff\xc3")"},                  // not UTF-8
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedForLog(c.text), c.shown) << c.text;
}

// The dialogue tells "not saved" and "could not be run" apart: a param
// stream that cannot be written, or an editor that cannot be started, is a
// failure with its reason (exit 1), and the document stays as it was.
TEST(LumetaConfigure, AParamStreamThatCannotBeWrittenIsAFailureWithItsReason) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", kThreeFields);
  // A folder at the stream's name, doc.json:paramTOTAL, makes the stream's write fail with "Is a
  // directory".
  std::filesystem::create_directory(doc + ":paramTOTAL");
  std::ostringstream out, err;
  // kExitPartly, with the reason and "configuration unchanged" on standard error.
  EXPECT_EQ(ConfigureField(doc, "TOTAL", kPluginFolder, out, err), kExitPartly) << err.str();
  EXPECT_NE(err.str().find("lumeta: field \"TOTAL\": the configuration dialogue failed (Could not write the param "
                           "stream " + doc + ":paramTOTAL: Is a directory): configuration unchanged\n"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(out.str(), "");
  // The document stays byte for byte as written.
  EXPECT_EQ(ReadWhole(doc), kThreeFields);
}

// A copy of the host program in `dir`, with the build's plug-ins and without
// the editor beside it (the plug-in looks for it in the host's folder).
std::string HostCopyIn(const ScratchDir& dir) {
  // The editor is looked for beside this copy, where there is none.
  const std::string host = dir.File("lumeta");
  std::filesystem::copy_file(std::string(QV3_BIN_DIR) + "/lumeta", host);
  // The plug-ins folder is linked, not copied, so the copy loads the build's plug-ins.
  std::filesystem::create_directory_symlink(std::string(QV3_BIN_DIR) + "/plugins", dir.File("plugins"));
  return host;
}

TEST(LumetaConfigure, AnEditorThatCannotBeStartedIsAFailureWithItsReason) {
  ScratchDir dir;
  const std::string host = HostCopyIn(dir);
  const std::string doc = dir.Write("doc.json", kThreeFields);
  // The copy is spawned directly, its standard error and output sent to files in dir.
  const std::string program = host;
  std::vector<std::string> all = {program, "configure", doc, "TOTAL"};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // Null attributes: the child inherits this process's signal settings.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string err = ReadWhole(dir.File("err"));
  // The copy must have exited with a code, not died by a signal, before its code is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  // The message names the editor path the host tried, beside the copied host, followed by its
  // arguments.
  EXPECT_NE(err.find("lumeta: field \"TOTAL\": the configuration dialogue failed (Could not execute SCRIPTDESK " +
                     dir.File("scriptdesk") + " \"" + doc + "\" TOTAL): configuration unchanged\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ReadWhole(dir.File("out")), "");
  // The document is left unchanged.
  EXPECT_EQ(ReadWhole(doc), kThreeFields);
}

// The editor's exit tells the host what became of the dialogue: a save
// (77) or a window closed unsaved (0) is no failure; any other exit code,
// or a signal, is the editor failing, told with the code or the signal, and
// lumeta configure exits 1 with the document as it was. Stand-in editors
// take the real one's place beside a copy of the host.
TEST(LumetaConfigure, AnEditorThatFailsIsAFailureWithItsExitCodeOrSignal) {
  ScratchDir dir;
  const std::string host = HostCopyIn(dir);
  const std::string doc = dir.Write("doc.json", kThreeFields);
  // Each case writes a shell script at this path, beside the copied host, where the editor is
  // looked for.
  const std::string editor = dir.File("scriptdesk");
  const std::string shown = editor + " \"" + doc + "\" TOTAL";
  // Every failing case's message starts with this prefix and the command as shown.
  const std::string failed = "lumeta: field \"TOTAL\": the configuration dialogue failed (SCRIPTDESK " + shown;
  // One way the editor ends: the script body, lumeta's exit code, and the text expected on
  // standard error and on standard output.
  const struct {
    const char* name;
    std::string body;  // the stand-in editor's shell script
    int exitCode;
    std::string told;  // on standard error
    std::string out;
  } cases[] = {
      {"exit 1", "exit 1", 1, failed + " failed with exit code 1): configuration unchanged\n", ""},
      {"exit 3", "exit 3", 1, failed + " failed with exit code 3): configuration unchanged\n", ""},
      {"killed", "kill -KILL $$", 1, failed + " ended by signal 9 (SIGKILL)): configuration unchanged\n", ""},
      {"crashed", "kill -SEGV $$", 1,
       failed + " ended by signal 11 (SIGSEGV)): configuration unchanged\n", ""},
      {"closed unsaved", "exit 0", 0, "lumeta: field \"TOTAL\": configuration unchanged\n", ""},
      {"saved", "printf '7*6\\r\\n10\\r\\n' > \"$1:param$2\"; exit 77", 0, "QV/3 expression: 7*6\n",
       "FLAGS: 10EXPR: 7*6\n"},
  };
  // In the save case the script writes "7*6" and "10" as CR LF lines to "$1:param$2", the document
  // path and field name it is given, and exits 77; the stored configuration is then printed as
  // FLAGS: 10EXPR: 7*6.
  for (const auto& c : cases) {
    // The document is rewritten for each case, so a save in one case cannot affect the next.
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << kThreeFields;
    std::ofstream(editor, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << c.body << "\n";
    // owner_all makes the script readable, writable and executable by its owner only.
    std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
    // 60 seconds keep an editor that hangs from stalling the suite.
    const TChildRun run = RunChild({host, "configure", doc, "TOTAL"}, {.timeoutSeconds = 60});
    EXPECT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    // Only cases that printed nothing are checked for an unchanged document; after a save it holds
    // the new configuration.
    if (c.out.empty()) {
      EXPECT_EQ(ReadWhole(doc), kThreeFields) << c.name;
    }
  }
}

TEST(LumetaConfigure, StoresTheNewConfigurationInTheDocument) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", kThreeFields);
  // The leading ^ marks a control file; flags 9 comes from the second line.
  setenv("FAKE_SCRIPTDESK_LINES", "^/x/total.qv3|9", 1);
  setenv("FAKE_SCRIPTDESK_EXIT", "77", 1);
  std::ostringstream out, err;
  const int code = ConfigureField(doc, "NET SUM", kPluginFolder, out, err);
  unsetenv("FAKE_SCRIPTDESK_LINES");
  unsetenv("FAKE_SCRIPTDESK_EXIT");
  EXPECT_EQ(code, kExitDone) << err.str();
  // The stored configuration is printed as "FLAGS: <flags>EXPR: <expression>", here the file path
  // after ^.
  EXPECT_EQ(out.str(), "FLAGS: 9EXPR: ^/x/total.qv3\n");
  LumetaDocument reread;
  std::string error;
  ASSERT_TRUE(LoadDocument(doc, reread, error)) << error;
  EXPECT_EQ(FindDocumentField(reread, "NET SUM")->config.value_or(""), "FLAGS: 9EXPR: ^/x/total.qv3");
  // The other fields' configurations and rectangles stay as they were.
  EXPECT_EQ(FindDocumentField(reread, "TOTAL")->config.value_or(""), "FLAGS: 8EXPR: 2+3");
  EXPECT_EQ(FindDocumentField(reread, "PART")->rect.right, 30);

  std::ostringstream out2, err2;
  // An unknown field name and a field without a plug-in are both bad input.
  EXPECT_EQ(ConfigureField(doc, "NOPE", kPluginFolder, out2, err2), kExitBadInput);
  EXPECT_NE(err2.str().find("no field \"NOPE\""), std::string::npos);
  EXPECT_EQ(ConfigureField(doc, "PART", kPluginFolder, out2, err2), kExitBadInput);
  EXPECT_NE(err2.str().find("has no plug-in"), std::string::npos);
}

// Configuring a field changes its "config" in the document file and nothing
// else: the file keeps its mode, its key order and its layout, and no other
// file is touched (one named like a temporary file included). A link at the
// document's name is replaced by the updated document, as private as the
// file it led to; that file is never written through it.
TEST(LumetaConfigure, StoringChangesOnlyTheFieldsConfigurationInTheFile) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("real"));
  // Keys out of the loader's order, uneven spacing and a UTF-8 child name, so any rewrite of more
  // than the value would show.
  const std::string original = R"({ "fields": [
    {"rect": [1, 2, 3, 4],   "name": "NET SUM", "plugin": "evaluate.LMP",
     "config": "FLAGS: 8EXPR: 1", "value": "1.50"},
    {"name": "PLAIN", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP",
     "children": [{"name": "K\u00c4SE", "rect": [0, 0, 1, 1], "plugin": "evaluate.LMP"}]}
  ],
  "pages": [{"height": 6600, "width": 5100}] }
)";
  const std::string real = dir.Write("real/doc.json", original);
  // A mode to compare the replacement's mode with later.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  const std::string link = dir.File("doc.json");
  // A relative link in dir to the real document; ConfigureField is given the link's path.
  std::filesystem::create_symlink("real/doc.json", link);
  // Files named like the document with ".new" added, beside the link and beside the real file;
  // neither may be touched.
  dir.Write("doc.json.new", "beside the link");
  dir.Write("real/doc.json.new", "beside the document");
  // Each save makes the fake editor store "^total.qv3" with flags 9 and exit 77.
  const auto configure = [&](const std::string& field) {
    setenv("FAKE_SCRIPTDESK_LINES", "^total.qv3|9", 1);
    setenv("FAKE_SCRIPTDESK_EXIT", "77", 1);
    std::ostringstream out, err;
    const int code = ConfigureField(link, field, kPluginFolder, out, err);
    unsetenv("FAKE_SCRIPTDESK_LINES");
    unsetenv("FAKE_SCRIPTDESK_EXIT");
    EXPECT_EQ(code, kExitDone) << err.str();
  };
  // Replaces the first occurrence of `from`; a missing `from` fails the test and returns the text
  // unchanged.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string stored = R"("config": "FLAGS: 9EXPR: ^total.qv3")";
  configure("NET SUM");
  std::string expected = replace(original, R"("config": "FLAGS: 8EXPR: 1")", stored);
  // The link has been replaced by a regular file holding the updated text, while the file it led
  // to keeps the original.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadWhole(link), expected);
  EXPECT_EQ(ReadWhole(real), original);
  // A field without a configuration gets one after its last member.
  configure("KÄSE");
  // KÄSE had no "config": it is appended after "plugin", its last member, with a comma and a
  // space, before the object's closing brace.
  expected = replace(expected, R"("plugin": "evaluate.LMP"}])", R"("plugin": "evaluate.LMP", )" + stored + "}]");
  EXPECT_EQ(ReadWhole(link), expected);
  EXPECT_EQ(ReadWhole(real), original);

  struct stat st {};
  ASSERT_EQ(stat(link.c_str(), &st), 0);
  // The replacement has the linked file's mode 0640 masked with SysNewFileMode(), and the real
  // file's mode is untouched.
  EXPECT_EQ(st.st_mode & 07777, 0640u & SysNewFileMode());
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadWhole(dir.File("doc.json.new")), "beside the link");
  EXPECT_EQ(ReadWhole(dir.File("real/doc.json.new")), "beside the document");
  std::set<std::string> left;
  // Only doc.json and doc.json.new remain in real, so no temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("real"))) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"doc.json", "doc.json.new"}));
}

// The text around the stored value is left byte for byte, whatever the
// strings before it hold; the member read is the one the loader reads.
TEST(LumetaDocument, StoringAConfigurationEditsOnlyItsValue) {
  ScratchDir dir;
  const std::string pages = R"("pages": [{"width": 10, "height": 5}])";
  struct Case {
    std::string before, field, after;
  };
  // Case 1: strings holding quotes, braces and brackets, which a scan must skip; B gets "config"
  // appended after "children":[]. Case 2: a byte order mark and "config" twice; the later one,
  // which the loader reads, is replaced. Case 3: "fields" twice; the field is found in the second
  // list.
  const Case cases[] = {
      {"{" + pages + R"(, "fields": [{"name": "A\"}{[", "rect": [0, 0, 1, 1], "value": "]}\\"},
                       {"name": "B", "rect": [0, 0, 1, 1],"children":[]}]})",
       "B",
       "{" + pages + R"(, "fields": [{"name": "A\"}{[", "rect": [0, 0, 1, 1], "value": "]}\\"},
                       {"name": "B", "rect": [0, 0, 1, 1],"children":[], "config": "new"}]})"},
      {"\xEF\xBB\xBF{" + pages + R"(, "fields": [{"name": "A", "config": "1", "rect": [0, 0, 1, 1], "config": null}]})",
       "A",
       "\xEF\xBB\xBF{" + pages + R"(, "fields": [{"name": "A", "config": "1", "rect": [0, 0, 1, 1], "config": "new"}]})"},
      {"{" + pages + R"(, "fields": [{"name": "X", "rect": [0, 0, 1, 1], "children": [{"name": "Y", "rect": [0, 0, 1, 1]}]},
                       {"name": "Y2", "rect": [0, 0, 1, 1]}], "fields": [{"name": "A", "rect": [0, 0, 1, 1]}]})",
       "A",
       "{" + pages + R"(, "fields": [{"name": "X", "rect": [0, 0, 1, 1], "children": [{"name": "Y", "rect": [0, 0, 1, 1]}]},
                       {"name": "Y2", "rect": [0, 0, 1, 1]}], "fields": [{"name": "A", "rect": [0, 0, 1, 1], "config": "new"}]})"},
  };
  for (const Case& c : cases) {
    const std::string doc = dir.Write("doc.json", c.before);
    std::string error;
    // StoreFieldConfig writes "new" as the field's config value and returns false with a message
    // on failure.
    EXPECT_TRUE(StoreFieldConfig(doc, c.field, "new", error)) << error;
    EXPECT_EQ(ReadWhole(doc), c.after);
    LumetaDocument reread;
    ASSERT_TRUE(LoadDocument(doc, reread, error)) << error;
    // Reading the file back gives "new": the edited member is the one the loader uses.
    EXPECT_EQ(FindDocumentField(reread, c.field)->config.value_or(""), "new");
  }
  // Only the last "fields" is the document's: "Y" of the first one is no field.
  const std::string doc = dir.Write("doc.json", cases[2].before);
  std::string error;
  EXPECT_FALSE(StoreFieldConfig(doc, "Y", "new", error));
  // The error names the document and the field, and the file stays byte for byte.
  EXPECT_EQ(error, doc + ": no field \"Y\"");
  EXPECT_EQ(ReadWhole(doc), cases[2].before);
}

// A document holds UTF-8 text only: a configuration with another byte (a
// program file's path in Latin-1) is refused, never stored with the byte
// replaced, which would name another file.
TEST(LumetaDocument, AConfigurationThatIsNotUtf8IsRefusedNotChanged) {
  ScratchDir dir;
  const std::string before = R"({"pages": [{"width": 10, "height": 5}], "fields": [{"name": "A", "config": "old"}]})";
  const std::string doc = dir.Write("doc.json", before);
  // \xE4 alone is a Latin-1 ä and no UTF-8 sequence; \xC3 at the end starts a sequence with no
  // continuation byte.
  for (const std::string config : {"FLAGS: 2EXPR: ^/data/m\xE4rz.qv3", "FLAGS: 2EXPR: ^/data/\xC3"}) {
    std::string error;
    EXPECT_FALSE(StoreFieldConfig(doc, "A", config, error));
    EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
    // A refused store leaves the document unchanged.
    EXPECT_EQ(ReadWhole(doc), before);
  }
  std::string error;
  // The same path with ä written as UTF-8, C3 A4, is stored.
  EXPECT_TRUE(StoreFieldConfig(doc, "A", "FLAGS: 2EXPR: ^/data/m\xC3\xA4rz.qv3", error)) << error;
}

// The configuration editor, like the field's script, works in the
// document's folder: that is where a relative control file of the field is.
TEST(LumetaConfigure, TheEditorWorksInTheDocumentsFolder) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("doc"));
  const std::string doc = dir.Write("doc/doc.json", kThreeFields);
  const std::filesystem::path before = std::filesystem::current_path();
  // The scratch folder becomes current, so "doc/doc.json" is relative to it.
  std::filesystem::current_path(dir.Path());
  // A relative path for the editor's record: it lands in whatever folder the editor works in.
  setenv("FAKE_SCRIPTDESK_SEEN", "seen.txt", 1);
  std::ostringstream out, err;
  const int code = ConfigureField("doc/doc.json", "TOTAL", kPluginFolder, out, err);
  unsetenv("FAKE_SCRIPTDESK_SEEN");
  std::filesystem::current_path(before);
  EXPECT_EQ(code, kExitDone) << err.str();
  // seen.txt appears in doc, the document's folder, and the editor got the document path as its
  // first argument.
  EXPECT_NE(ReadWhole(dir.File("doc/seen.txt")).find("arg1=" + doc), std::string::npos);
}

TEST(LumetaEntries, FieldsWalkNameAndValue) {
  ScratchDir dir;
  auto host = HostFor(dir, kThreeFields);
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  // Handle 0 asks for the first top-level field.
  const HostHandle total = t.HostFirstField(0);
  const HostHandle part = t.HostFirstChildField(total);
  const HostHandle net = t.HostNextField(total);
  ShortString name{};
  t.HostGetObjectName(part, &name);
  EXPECT_EQ(ShortText(name), "PART");
  t.HostGetObjectName(net, &name);
  EXPECT_EQ(ShortText(name), "NET SUM");
  // Handle 0 names the document: its name is the document's path.
  t.HostGetObjectName(0, &name);
  EXPECT_EQ(ShortText(name), dir.File("doc.json"));
  // 0 ends both the top-level list and a child list, and NextField of 0 gives the first field.
  EXPECT_EQ(t.HostNextField(net), 0u);
  EXPECT_EQ(t.HostNextField(part), 0u);
  EXPECT_EQ(t.HostNextField(0), total);
  const ShortString key = MakeShort("PART");
  EXPECT_EQ(t.HostFindField(&key), part);
  HostRect r{};
  t.HostGetFieldRect(part, &r);
  // 10 + 20 + 30 + 40 = 100: the child's rect as written in kThreeFields.
  EXPECT_EQ(r.left + r.top + r.right + r.bottom, 10 + 20 + 30 + 40);
  const ShortString value = MakeShort("42");
  // The value is set by field name, with 0 as the first argument.
  t.HostSetFieldValue(0, &key, &value);
  ShortString got{};
  t.HostGetFieldValue(&key, &got);
  EXPECT_EQ(ShortText(got), "42");
  const ShortString none = MakeShort("NONE");
  // An unknown name gives handle 0.
  EXPECT_EQ(t.HostFindField(&none), 0u);
}

TEST(LumetaEntries, TheCallLogRecordsEveryCallWithItsArguments) {
  ScratchDir dir;
  auto host = HostFor(dir, kThreeFields);
  ASSERT_TRUE(host);
  // With the call log on, each entry call is recorded as its name and arguments, texts quoted.
  host->EnableCallLog(true);
  HostCallbacks& t = *host->Callbacks();
  HostRecord* rec = host->Record();
  t.HostSetColour(rec, 255, 0, 0);
  t.HostDrawLine(rec, 1, 2, 3, 4);
  const ShortString msg = MakeShort("hello");
  t.HostReportMessage(rec, -5, &msg);
  const std::vector<std::string> expected = {"HostSetColour(255, 0, 0)", "HostDrawLine(1, 2, 3, 4)",
                                             "HostReportMessage(-5, \"hello\")"};
  EXPECT_EQ(host->CallLog(), expected);
  // Reported messages are also kept apart as "[level] text".
  EXPECT_EQ(host->Messages(), std::vector<std::string>{"[-5] hello"});
}

TEST(LumetaEntries, DrawingReachesThePageAndThePageImage) {
  ScratchDir dir;
  auto host = HostFor(dir, R"({"pages": [{"width": 200, "height": 100}],
    "fields": [{"name": "F", "rect": [10, 10, 110, 60]}]})");
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  HostRecord* rec = host->Record();
  // A pen 4 wide along y = 30 from x 20 to 100: (60, 30) lies on it, (60, 40) does not.
  t.HostSetPenWidth(rec, 4);
  t.HostDrawLine(rec, 20, 30, 100, 30);
  // A filled square, outlined inside BeginFill/EndFill only to give the area.
  const HostPoint square[] = {{150, 10}, {150, 50}, {110, 50}, {110, 10}};
  t.HostSetColour(rec, 0, 0, 255);
  t.HostBeginFill(rec);
  // The start point (110, 10), then the four corners back to it, enclose the square from x 110 to
  // 150 and y 10 to 50; EndFill fills it in the blue set above, so (130, 30) is blue.
  t.HostDrawPolyline(rec, 110, 10, 4, square);
  t.HostEndFill(rec, 1);
  const QImage page = host->RenderPage(0);
  EXPECT_EQ(page.pixelColor(60, 30), QColor(Qt::black));
  EXPECT_EQ(page.pixelColor(60, 40), QColor(Qt::white));
  EXPECT_EQ(page.pixelColor(130, 30), QColor(0, 0, 255));

  const HostRect view{10, 10, 110, 60};
  // The view rectangle sets the part of the page HostRenderPageImage returns: 110 - 10 = 100
  // pixels wide and 60 - 10 = 50 high, placed at (10, 10).
  t.HostSetViewRect(&view, 0);
  int32_t x = -1, y = -1;
  // x and y receive the image's place on the page.
  HostHandle image = t.HostRenderPageImage(0, 600, 0x5800, &x, &y);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 10);
  EXPECT_EQ(t.HostGetImageWidth(image), 100);
  EXPECT_EQ(t.HostGetImageHeight(image), 50);
  // Depth 1: one bit per pixel, most significant bit first, as the bit helper below reads it.
  EXPECT_EQ(t.HostGetImageDepth(image), 1);
  // Row 21 is page row 30: black (bit clear) at page x 60, white elsewhere.
  const uint8_t* row = t.HostGetImageRow(image, 21);
  ASSERT_NE(row, nullptr);
  const auto bit = [&](int px) { return (row[px / 8] >> (7 - px % 8)) & 1; };
  // Bit 50 is page x 60, on the line; bit 5 is page x 15, left of where the line starts at 20.
  EXPECT_EQ(bit(50), 0);
  EXPECT_EQ(bit(5), 1);
  // Rows run from 0 to 49; a row past the end gives null.
  EXPECT_EQ(t.HostGetImageRow(image, 51), nullptr);
  t.HostFreeImage(&image);
  // Freeing sets the caller's handle to 0.
  EXPECT_EQ(image, 0u);
}

TEST(LumetaEntries, OverlaysReplayWhereTheyAreDrawn) {
  ScratchDir dir;
  auto host = HostFor(dir, R"({"pages": [{"width": 100, "height": 100}]})");
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  HostRecord* rec = host->Record();
  ASSERT_TRUE(HostHasOverlays(rec));
  t.HostSetPenWidth(rec, 2);
  // Drawing between BeginOverlay and EndOverlay goes into the overlay, not onto the page.
  HostHandle overlay = t.HostBeginOverlay(rec);
  t.HostDrawLine(rec, 0, 5, 10, 5);
  t.HostEndOverlay(rec);
  EXPECT_EQ(host->RenderPage(0).pixelColor(5, 5), QColor(Qt::white)) << "an overlay draws only when placed";
  t.HostDrawOverlay(rec, 50, 50, overlay);
  // Placed at (50, 50), the line from (0, 5) to (10, 5) runs from (50, 55) to (60, 55).
  EXPECT_EQ(host->RenderPage(0).pixelColor(55, 55), QColor(Qt::black));
  t.HostFreeOverlay(rec, &overlay);
  // Freeing clears the handle.
  EXPECT_EQ(overlay, 0u);
}

TEST(LumetaEntries, TextIsMeasuredFromItsBaseline) {
  ScratchDir dir;
  auto host = HostFor(dir, R"({"pages": [{"width": 100, "height": 100}]})");
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  HostRecord* rec = host->Record();
  const ShortString face = MakeShort("Liberation Sans");
  const HostHandle font = t.HostCreateFont(rec, &face, 1200, "19U", 0, 0, 0);
  ASSERT_NE(font, 0u);
  HostRect box{};
  const std::u16string text = u"Hello";
  // The box is relative to the baseline: its top above it is negative, its bottom below it
  // positive.
  t.HostMeasureText(rec, text.data(), static_cast<int32_t>(text.size()), font, 2, &box);
  EXPECT_LT(box.top, 0);
  EXPECT_GT(box.bottom, 0);
  EXPECT_GT(box.right, 0);
  // The box's extent above and below the baseline equals font metrics 13 and 14.
  EXPECT_EQ(-box.top, t.HostGetFontMetric(font, 13));
  EXPECT_EQ(box.bottom, t.HostGetFontMetric(font, 14));
  HostHandle f = font;
  t.HostReleaseFont(rec, &f);
  // Releasing the font clears the handle.
  EXPECT_EQ(f, 0u);
}

}  // namespace

namespace {

// The library built from testfilter.cpp, found in the program's folder.
const std::string kTestFilter = ProgramFolder() + "testfilter.so";

TEST(LumetaOpen, AsksForPagesUntilTheFilterStopsAndWritesThem) {
  ScratchDir dir;
  // Two pages wanted; the filter reads this text through the host in 7-byte pieces.
  const std::string file = dir.Write("two.qv3", "// CORVELIN QV3 CONTROL\n2\n");
  std::ostringstream out, err;
  // "a,b" reaches the filter as its parameter text; 10 is the page limit and out the pages folder.
  EXPECT_EQ(OpenFile(file, "a,b", 10, dir.File("out"), kTestFilter, out, err), kExitDone) << err.str();
  // Standard output holds only the number of pages made; the filter's own lines, the opened file
  // with its parameter text and then "closed", arrive on err.
  EXPECT_EQ(out.str(), "2\n");
  EXPECT_EQ(err.str(), "file " + file + " param a,b\nclosed\n");
  const QImage second(QString::fromStdString(dir.File("out/page-002.png")));
  ASSERT_EQ(second.size(), QSize(kFilterPageWidth, kFilterPageHeight));
  // The filter draws page n's line at y = 100 x n, so page 2's lies at y 200, and y 100, page 1's,
  // stays white on page 2.
  EXPECT_EQ(second.pixelColor(2000, 200), QColor(Qt::black));
  EXPECT_EQ(second.pixelColor(2000, 100), QColor(Qt::white)) << "each page is drawn afresh";
  // After two pages the filter stops, so there is no third file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/page-003.png")));
}

TEST(LumetaOpen, StopsAtThePageLimitAndReportsARefusedFile) {
  ScratchDir dir;
  const std::string many = dir.Write("many.qv3", "// CORVELIN QV3 CONTROL\n50\n");
  std::ostringstream out, err;
  // The filter would make 50 pages; the limit of 3 stops it at three, still a full success.
  EXPECT_EQ(OpenFile(many, "", 3, "", kTestFilter, out, err), kExitDone);
  EXPECT_EQ(out.str(), "3\n");

  // A first line in lower case is not the exact header, so the filter refuses the file.
  const std::string other = dir.Write("other.qv3", "// corvelin qv3 control\n1\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(OpenFile(other, "", 3, "", kTestFilter, out2, err2), kExitPartly);
  EXPECT_NE(err2.str().find(other + ": not a control file"), std::string::npos) << err2.str();

  std::ostringstream out3, err3;
  // A missing control file is bad input, while a filter library that cannot be loaded is a partial
  // failure.
  EXPECT_EQ(OpenFile(dir.File("none.qv3"), "", 3, "", kTestFilter, out3, err3), kExitBadInput);
  EXPECT_EQ(OpenFile(many, "", 3, "", dir.File("nofilter.so"), out3, err3), kExitPartly);
  EXPECT_NE(err3.str().find("nofilter.so: cannot be loaded"), std::string::npos);
}

}  // namespace
