// The whole chain as a user meets it: lumeta runs a field whose control file
// does not compile, and evaluate reports the line and column in the language
// of the catalogue beside the host program. The program and the plug-in are
// copied into a folder of their own, so the catalogue placed there touches no
// other test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "dbwriter.h"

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
  std::string Run(const std::vector<std::string>& vars) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("CVLANG=", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
          v.rfind("CORVELIN=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    for (const std::string& v : vars) env.push_back(v);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string program = (dir_ / "lumeta").string();
    const std::string doc = (dir_ / "doc.json").string();
    const std::string errFile = (dir_ / "err.txt").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("run"),
                            const_cast<char*>(doc.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the field reported an error
    std::ifstream in(errFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

}  // namespace
