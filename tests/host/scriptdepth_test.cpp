// How deeply a script's calls nest does not depend on the program that runs
// it: qv3, a field's plug-in under lumeta run and the input filter under
// lumeta open all run scripts on a stack of their own, whatever stack the
// process was started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stack.h"
#include "tests/host/hostfixture.h"
#include "tests/support/childrun.h"

namespace {

const std::string kBin = QV3_BIN_DIR;
constexpr const char* kTooDeep = "Calls or blocks nested too deeply";

// Recurses until the depth limit ends it, writing every hundredth level to
// `depthFile`: the run's error closes the file, so its last line is about
// the deepest level reached.
std::string RunawayScript(const std::string& depthFile) {
  return "H := CREATEFILE('" + depthFile +
         "');\n"
         "FUNCTION R(N: NUMBER): NUMBER;\n"
         "BEGIN\n"
         "  IF N MOD 100 = 0 THEN WRITELINE(H, INTTOSTR(N));\n"
         "  RESULT := R(N + 1);\n"
         "END;\n"
         "x := R(1);\n";
}

// Recurses `depth` levels and gives the depth as the field's value.
std::string FiniteScript(const std::string& depth) {
  return "FUNCTION D(N: NUMBER): NUMBER;\n"
         "BEGIN\n"
         "  IF N = 0 THEN RESULT := 0 ELSE RESULT := D(N - 1) + 1;\n"
         "END;\n"
         "RESULT := D(" +
         depth + ");\n";
}

std::string FieldDocument(const std::vector<std::string>& scripts) {
  std::string fields;
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (i > 0) fields += ", ";
    fields += R"({"name": "F)" + std::to_string(i) +
              R"(", "rect": [0, 0, 100, 100], "plugin": "evaluate.LMP", )" +
              R"("config": "FLAGS: 8EXPR: ^)" + scripts[i] + R"("})";
  }
  return R"({"pages": [{"width": 600, "height": 600}], "fields": [)" + fields + "]}\n";
}

int LastNumber(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int last = 0;
  while (std::getline(lines, line))
    if (!line.empty() && line != "\r") last = std::stoi(line);
  return last;
}

// `args` run with the stack limit `stackKb` (0: the one inherited), as a
// shell's ulimit -s sets it.
TChildRun RunWithStack(std::vector<std::string> args, int stackKb, const std::string& folder) {
  if (stackKb > 0)
    args.insert(args.begin(), {"/bin/sh", "-c",
                               "ulimit -s " + std::to_string(stackKb) + " && exec \"$@\"", "sh"});
  return RunChild(args, {.folder = folder, .timeoutSeconds = 300});
}

struct THostRun {
  const char* name;
  std::vector<std::string> (*command)(const ScratchDir& dir, const std::string& depthFile);
};

const THostRun kHosts[] = {
    {"qv3",
     [](const ScratchDir& dir, const std::string& depthFile) {
       return std::vector<std::string>{kBin + "/qv3",
                                       dir.Write("deep.qv3", RunawayScript(depthFile))};
     }},
    {"lumeta run",
     [](const ScratchDir& dir, const std::string& depthFile) {
       const std::string script = dir.Write("field.qv3", RunawayScript(depthFile));
       return std::vector<std::string>{kBin + "/lumeta", "run",
                                       dir.Write("doc.json", FieldDocument({script}))};
     }},
    {"lumeta open",
     [](const ScratchDir& dir, const std::string& depthFile) {
       const std::string file =
           dir.Write("control.qv3", "// CORVELIN QV3 CONTROL\r\n" + RunawayScript(depthFile));
       return std::vector<std::string>{kBin + "/lumeta", "open", file, "--pages", "1"};
     }},
};

TEST(ScriptDepth, RunawayRecursionEndsAtTheSameDepthInEveryHostWhateverItsStack) {
  ScratchDir dir;
  int reference = 0;
  for (const int stackKb : {0, 1024}) {
    for (const THostRun& host : kHosts) {
      SCOPED_TRACE(std::string(host.name) + " under a stack limit of " + std::to_string(stackKb) +
                   " KB");
      const std::string depthFile = dir.File("depth.txt");
      std::filesystem::remove(depthFile);
      const TChildRun run = RunWithStack(host.command(dir, depthFile), stackKb, dir.Path());
      ASSERT_FALSE(run.timedOut);
      // 1 as after any run-time error: no crash, no signal.
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(kTooDeep), std::string::npos) << run.out << run.err;
      const int depth = LastNumber(ReadWhole(depthFile));
      if (reference == 0) reference = depth;
      // Far beyond what the host's own stack holds (a few thousand levels
      // at 8 MB), and within a few percent of the first host's depth.
      EXPECT_GE(depth, kAddressSanitizer ? 10000 : 50000);
      EXPECT_GE(depth, reference * 9 / 10);
      EXPECT_LE(depth, reference * 11 / 10);
    }
  }
}

// Each field's script gets its stack for its own run and gives it back: a
// document of many deep fields keeps no more memory than one of them, and
// the sanitizer build sees no stale frames where the last field's stack was.
TEST(ScriptDepth, FieldsRunOneAfterAnotherShareTheirStackMemory) {
  ScratchDir dir;
  // Each field takes tens of MB of stack at its deepest.
  const std::string depth = kAddressSanitizer ? "5000" : "20000";
  const std::string script = dir.Write("deep.qv3", FiniteScript(depth));
  const auto peakKb = [&](int fields) {
    const std::string doc =
        dir.Write("doc.json", FieldDocument(std::vector<std::string>(fields, script)));
    const TChildRun run = RunChild({kBin + "/lumeta", "run", doc}, {.timeoutSeconds = 300});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"F" + std::to_string(fields - 1) + "\":\"" + depth + "\""),
              std::string::npos)
        << run.out;
    return run.maxRssKb;
  };
  const long one = peakKb(1);
  const long many = peakKb(30);
  // Peak memory is measured in the release build, where it is the
  // program's own and not the sanitizer's.
  if (!kAddressSanitizer) {
    EXPECT_LT(many, one + 64 * 1024) << "one field: " << one << " KB, thirty: " << many << " KB";
  }
}

}  // namespace
