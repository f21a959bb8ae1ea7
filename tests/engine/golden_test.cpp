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

// Each script runs twice, with the executor's numeric fast path allowed and
// with the full path only: both must give the expected end and output, and
// the same run-time error line, which the expectations do not hold.
TEST_P(GoldenScript, GivesItsExpectedOutputAndEndOnBothPaths) {
  const fs::path script = fs::path(QV3_TESTS_DIR) / "scripts" / GetParam();
  fs::path out = script, err = script;
  out.replace_extension(".out");
  err.replace_extension(".err");
  const auto expect = fs::exists(err) ? ReadExpectations(err) : std::map<std::string, std::string>();
  auto get = [&expect](const std::string& key, const std::string& dflt) {
    auto it = expect.find(key);
    return it == expect.end() ? dflt : it->second;
  };
  const std::string source = ReadAll(script);
  const std::string expectedOutput = fs::exists(out) ? ReadAll(out) : std::string();

  const TScriptRun fast = RunSource(source, {script.string()}, TRunPath::kFastAllowed);
  const TScriptRun full = RunSource(source, {script.string()}, TRunPath::kFullOnly);
  for (const TScriptRun* r : {&fast, &full}) {
    SCOPED_TRACE(r == &fast ? "fast path allowed" : "full path only");
    EXPECT_EQ(get("stage", "none"),
              r->error.empty() ? "none" : (r->compileError ? "compile" : "run"));
    EXPECT_EQ(get("error", ""), r->error);
    if (r->compileError) {
      EXPECT_EQ(get("line", "?"), std::to_string(r->line));
      EXPECT_EQ(get("column", "?"), std::to_string(r->column));
    }
    EXPECT_EQ(get("exit", "0"), std::to_string(r->exitCode));
    EXPECT_EQ(expectedOutput, r->output);
  }
  EXPECT_EQ(fast.errorLine, full.errorLine);
  EXPECT_EQ(fast.line, full.line);
  EXPECT_EQ(fast.column, full.column);
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript,
                         testing::ValuesIn(GoldenScripts(fs::path(QV3_TESTS_DIR) / "scripts")),
                         [](const testing::TestParamInfo<std::string>& script) {
                           return GoldenTestName(script.param);
                         });

}  // namespace
