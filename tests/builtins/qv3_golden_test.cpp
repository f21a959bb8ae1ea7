// Every golden script under tests/scripts run through the built qv3 as a
// child process: its standard output, its exit code and, after an error, the
// runner's report are compared exactly with what the script's NAME.out and
// NAME.err say (tests/scripts/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/builtins/qv3process.h"
#include "tests/support/goldenscripts.h"

namespace fs = std::filesystem;

namespace {

// The console runner's report of a compile error, from the source and the
// scanner's position when compilation stopped (line, and the column one past
// the character it stopped at): the error line and the two before it up to
// that character, " <-- ", the text, then the character's line and column.
std::string CompileReport(const std::string& source, int errLine, int errColumn, const std::string& error) {
  size_t lineStart = 0;
  for (int l = 1; l < errLine && lineStart < source.size(); ++l) {
    size_t lf = source.find('\n', lineStart);
    lineStart = lf == std::string::npos ? source.size() : lf + 1;
  }
  // The stopping character; column 1 means the line break before the line.
  const long at = static_cast<long>(lineStart) + errColumn - 2;
  const size_t stop = static_cast<size_t>(std::clamp(at, 1L, static_cast<long>(source.size()) - 1));
  std::string echo;
  int line = 1, column = 1;
  size_t pos = 0;
  do {
    const char b = source[pos++];
    if (b == '\n') {
      ++line;
      column = 1;
    } else if (b == '\r') {
      column = 1;
    } else {
      ++column;
    }
    if (line >= errLine - 2 && line <= errLine) echo += b;
  } while (pos < stop);
  return echo + " <-- \n*** ? " + error + "\n*** Line: " + std::to_string(line) +
         " Column: " + std::to_string(column) + "\n";
}

class Qv3Process : public testing::TestWithParam<std::string> {};

TEST_P(Qv3Process, PrintsAndEndsAsTheScriptExpects) {
  const fs::path script = fs::path(QV3_SOURCE_DIR) / "tests" / "scripts" / GetParam();
  fs::path outFile = script, errFile = script;
  outFile.replace_extension(".out");
  errFile.replace_extension(".err");
  auto expect = fs::exists(errFile) ? ReadExpectations(errFile) : std::map<std::string, std::string>();
  auto get = [&expect](const std::string& key, const std::string& dflt) {
    auto it = expect.find(key);
    return it == expect.end() ? dflt : it->second;
  };
  const std::string output = fs::exists(outFile) ? ReadFileBytes(outFile.string()) : std::string();

  TScratchFolder folder;
  const TProcessRun run = RunQv3({script.string()}, folder.path());

  const std::string stage = get("stage", "none");
  if (stage == "none") {
    EXPECT_EQ(output, run.out);
    EXPECT_EQ(get("exit", "0"), std::to_string(run.exitCode));
  } else if (stage == "run") {
    const std::string head = output + "*** ? " + get("error", "") + "\n*** Line: ";
    ASSERT_EQ(head, run.out.substr(0, head.size()));
    const std::string rest = run.out.substr(head.size());
    EXPECT_TRUE(rest.size() >= 2 && rest.back() == '\n' &&
                rest.find_first_not_of("0123456789") == rest.size() - 1)
        << rest;
    EXPECT_EQ(1, run.exitCode);
  } else {
    const std::string source = ReadFileBytes(script.string());
    EXPECT_EQ(CompileReport(source, std::stoi(get("line", "0")), std::stoi(get("column", "0")),
                            get("error", "")),
              run.out);
    EXPECT_EQ(1, run.exitCode);
  }
  // What qv3 says on standard error: nothing, unless NAME.stderr says what
  // (dialogs answered without a display name themselves there).
  fs::path stderrFile = script;
  stderrFile.replace_extension(".stderr");
  EXPECT_EQ(fs::exists(stderrFile) ? ReadFileBytes(stderrFile.string()) : std::string(), run.err);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Qv3Process,
                         testing::ValuesIn(GoldenScripts(fs::path(QV3_SOURCE_DIR) / "tests" / "scripts")),
                         [](const testing::TestParamInfo<std::string>& script) {
                           return GoldenTestName(script.param);
                         });

}  // namespace
