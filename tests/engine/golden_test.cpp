// Runs every golden script under tests/scripts: NAME.qv3 with its exact
// standard output in NAME.out and, when anything but a clean run with exit
// code 0 is expected, NAME.err (see tests/scripts/README.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/enginetest.h"
#include "tests/support/goldenscripts.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class GoldenScript : public testing::TestWithParam<std::string> {};

TEST_P(GoldenScript, GivesItsExpectedOutputAndEnd) {
  const fs::path script = fs::path(QV3_TESTS_DIR) / "scripts" / GetParam();
  fs::path out = script, err = script;
  out.replace_extension(".out");
  err.replace_extension(".err");
  const auto expect = fs::exists(err) ? ReadExpectations(err) : std::map<std::string, std::string>();
  auto get = [&expect](const std::string& key, const std::string& dflt) {
    auto it = expect.find(key);
    return it == expect.end() ? dflt : it->second;
  };

  const TScriptRun r = RunSource(ReadAll(script), {script.string()});

  EXPECT_EQ(get("stage", "none"), r.error.empty() ? "none" : (r.compileError ? "compile" : "run"));
  EXPECT_EQ(get("error", ""), r.error);
  if (r.compileError) {
    EXPECT_EQ(get("line", "?"), std::to_string(r.line));
    EXPECT_EQ(get("column", "?"), std::to_string(r.column));
  }
  EXPECT_EQ(get("exit", "0"), std::to_string(r.exitCode));
  EXPECT_EQ(fs::exists(out) ? ReadAll(out) : std::string(), r.output);
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript,
                         testing::ValuesIn(GoldenScripts(fs::path(QV3_TESTS_DIR) / "scripts")),
                         [](const testing::TestParamInfo<std::string>& script) {
                           return GoldenTestName(script.param);
                         });

}  // namespace
