// The whole chain as a user meets it: lumeta runs a field whose control file
// does not compile, and evaluate reports the line and column in the language
// of the catalogue beside the host program. The program and the plug-in are
// copied into a folder of their own, so the catalogue placed there touches no
// other test.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "dbwriter.h"
#include "tests/support/childrun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class LumetaCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv3-lumeta-msg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "plugins");
    fs::copy_file(fs::path(QV3_BIN_DIR) / "lumeta", dir_ / "lumeta");
    fs::copy_file(fs::path(QV3_BIN_DIR) / "plugins" / "evaluate.LMP", dir_ / "plugins" / "evaluate.LMP");
    Write("bad.qv3", "RESULT := 1;\r\nRESULT := STRTOINT(\"7\");\r\n");
    Write("doc.json", R"({"pages": [{"width": 600, "height": 600}],
        "fields": [{"name": "F", "rect": [0, 0, 10, 10], "plugin": "evaluate.LMP",
                    "config": "FLAGS: 8EXPR: ^bad.qv3"}]})");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Runs lumeta run doc.json with these variables added; its standard error.
  // A run that has not ended within its time fails the test.
  std::string Run(const std::vector<std::string>& vars) const {
    TChildOptions options;
    options.timeoutSeconds = 30;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("CVLANG=", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
          v.rfind("CORVELIN=", 0) == 0)
        options.env.push_back(v.substr(0, v.find('=')));
    }
    options.env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    for (const std::string& v : vars) options.env.push_back(v);
    const TChildRun run = RunChild({(dir_ / "lumeta").string(), "run", (dir_ / "doc.json").string()}, options);
    EXPECT_FALSE(run.timedOut) << "lumeta run did not end";
    EXPECT_EQ(run.exitCode, 1);  // the field reported an error
    return run.err;
  }

  fs::path dir_;
};

std::string German() {
  TCatalogueSpec spec;
  spec.languages = {49};
  spec.messages = {{"*** Line: @I Column: @I", {{49, "*** Zeile: @I Spalte: @I"}}}};
  return BuildCatalogue(spec);
}

TEST_F(LumetaCatalogue, CompileErrorLineInTheCataloguesLanguage) {
  const std::string english = Run({"CVLANG=49"});  // no catalogue yet
  std::smatch m;
  ASSERT_TRUE(std::regex_search(english, m, std::regex(R"(\*\*\* Line: (\d+) Column: (\d+))"))) << english;
  EXPECT_EQ(m[1].str(), "2");
  const std::string where = m[1].str() + " Spalte: " + m[2].str();
  EXPECT_EQ(english.find("Zeile"), std::string::npos);

  Write("CORVELIN.MSG", German());
  const std::string german = Run({"CVLANG=49"});
  EXPECT_NE(german.find("*** Zeile: " + where), std::string::npos) << german;
  EXPECT_EQ(german.find("*** Line:"), std::string::npos) << german;
  EXPECT_NE(german.find("*** ? "), std::string::npos) << german;

  // Without CVLANG the user's language decides.
  EXPECT_NE(Run({"LANG=de_DE.UTF-8"}).find("*** Zeile: " + where), std::string::npos);
  EXPECT_EQ(Run({"LANG=C"}), english);

  // The host program's own catalogue comes first.
  TCatalogueSpec host;
  host.languages = {49};
  host.messages = {{"*** Line: @I Column: @I", {{49, "Fehler in Zeile @I, Spalte @I"}}}};
  Write("LUMETA.MSG", BuildCatalogue(host));
  EXPECT_NE(Run({"CVLANG=49"}).find("Fehler in Zeile " + m[1].str() + ", Spalte " + m[2].str()), std::string::npos);
}

TEST_F(LumetaCatalogue, BrokenCatalogueLeavesTheEnglishLineAndSaysWhy) {
  const std::string english = Run({"CVLANG=49"});
  const std::string good = German();
  Write("CORVELIN.MSG", good.substr(0, good.size() - 12));
  const std::string err = Run({"CVLANG=49"});
  EXPECT_NE(err.find((dir_ / "CORVELIN.MSG").string()), std::string::npos) << err;
  EXPECT_NE(err.find("Unexpected EOF at byte"), std::string::npos) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(english, m, std::regex(R"(\*\*\* Line: \d+ Column: \d+)")));
  EXPECT_NE(err.find(m[0].str()), std::string::npos) << err;
}

// Catalogues and settings files are data: a FIFO, a folder or a device in
// their place is passed over as a file that cannot be read, the catalogue's
// named with the reason, and the run ends with the English line.
TEST_F(LumetaCatalogue, ACatalogueOrSettingsFileThatIsNoRegularFileIsPassedOver) {
  const std::string english = Run({"CVLANG=49"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(english, m, std::regex(R"(\*\*\* Line: \d+ Column: \d+)")));
  const std::string line = m[0].str();
  const auto place = [&](const fs::path& at, const std::string& kind) {
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    }
    if (kind == "folder") fs::create_directory(at);
    if (kind == "device") fs::create_symlink("/dev/zero", at);
  };
  const std::pair<std::string, std::string> reasons[] = {
      {"fifo", "Not a regular file"}, {"folder", "Is a directory"}, {"device", "Not a regular file"}};
  for (const auto& [kind, reason] : reasons) {
    for (const char* name : {"CORVELIN.MSG", "LUMETA.MSG"}) {
      place(dir_ / name, kind);
      const std::string err = Run({"CVLANG=49"});
      EXPECT_NE(err.find((dir_ / name).string() + ": " + reason + "\n"), std::string::npos) << kind << "\n" << err;
      EXPECT_NE(err.find(line), std::string::npos) << err;
      fs::remove_all(dir_ / name);
    }
    // The settings: WIN.INI, then CV.INI beside the program, or the file
    // the setting CORVELIN names. Without CVLANG the language is looked up in each.
    const fs::path named = dir_ / "named.ini";
    const std::pair<fs::path, std::vector<std::string>> settings[] = {
        {dir_ / "config" / "corvelin" / "win.ini", {"LANG=C"}},
        {dir_ / "CV.INI", {"LANG=C"}},
        {named, {"LANG=C", "CORVELIN=" + named.string()}},
    };
    for (const auto& [file, vars] : settings) {
      place(file, kind);
      EXPECT_EQ(Run(vars), english) << kind << " " << file;
      fs::remove_all(file);
    }
  }
}

// A script under the debugger looks its address and port up in the
// settings: a FIFO there does not hold it up.
TEST(DebugSettings, AFifoInWinIniDoesNotHoldADebugRunUp) {
  std::string pattern = (fs::temp_directory_path() / "qv3-debugini-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "corvelin");
  ASSERT_EQ(mkfifo((dir / "corvelin" / "win.ini").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "named.ini").c_str(), 0600), 0);
  std::ofstream(dir / "debug.qv3", std::ios::binary) << "// CORVELIN QV3 CONTROL\r\n_DEBUG;\r\nWRITELN('ran');\r\n";
  // A port that cannot be used: the script then runs without the debugger.
  const TChildRun run = RunChild(
      {std::string(QV3_BIN_DIR) + "/qv3", (dir / "debug.qv3").string()},
      {.env = {"XDG_CONFIG_HOME=" + dir.string(), "CORVELIN=" + (dir / "named.ini").string(), "QV3DEBUGPORT=abc",
               "QV3DEBUGADDR"},
       .timeoutSeconds = 30});
  fs::remove_all(dir);
  EXPECT_FALSE(run.timedOut) << "qv3 waits on a FIFO in the settings' place";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("ran\n"), std::string::npos) << run.out;
}

}  // namespace
