// Times the engine on the workloads it is compared on: a numeric loop, user
// function calls, string appends and compiling a long script. With "lua" as
// argument it also times the same workloads in Lua 5.4 (lua5.4 on the PATH).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/benchsupport.h"
#include "tests/support/enginetest.h"
#include "tests/support/stringsource.h"

namespace {

// Wall time on the steady clock since start, in seconds.
double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times RunSource as a whole, so the figure covers compiling and running. An error is reported on
// standard error, but its time is still returned.
double TimeScript(const std::string& source, std::string* output) {
  const auto start = std::chrono::steady_clock::now();
  TScriptRun r = RunSource(source);
  const double t = Seconds(start);
  if (!r.error.empty()) std::fprintf(stderr, "error: %s (line %d)\n", r.error.c_str(), r.line);
  if (output) *output = r.output;
  return t;
}

// The folder is static, so it is made on the first call only (that is, only with the lua argument)
// and lives until exit. The time includes starting lua5.4 through the shell; -1 means the command
// did not return 0.
double TimeLua(const std::string& source) {
  static const TBenchFolder folder("qv3-bench-engine");
  const std::string path = folder.Name() + "/bench.lua";
  std::ofstream(path) << source;
  const auto start = std::chrono::steady_clock::now();
  if (std::system(("lua5.4 " + path + " >/dev/null").c_str()) != 0) return -1;
  return Seconds(start);
}

// Each pass adds two statements, so lines passes make 2 * lines statements, with the names cycling
// through x0 to x99. Only CompileBlock is timed, not building the source or freeing the program.
double TimeCompile(int lines) {
  std::string source;
  for (int i = 0; i < lines; ++i)
    source += "x" + std::to_string(i % 100) + " := " + std::to_string(i) + " + 1;\nWRITELN(x" +
              std::to_string(i % 100) + ");\n";
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  const auto start = std::chrono::steady_clock::now();
  PProgram p = CompileBlock(cb, "PROGRAM", "");
  const double t = Seconds(start);
  if (!cb.errorText.empty()) std::fprintf(stderr, "compile error: %s\n", cb.errorText.c_str());
  FreeProgram(p);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "[lua]   (the engine's workloads; lua: the Lua 5.4 side)")) return 0;
  // Lua is timed only when the first argument is exactly lua.
  const bool lua = argc > 1 && std::string(argv[1]) == "lua";
  struct {
    const char* name;
    const char* qv3;
    const char* lua;
  } cases[] = {
      {"numeric loop, 10M passes", "x := 0;\nFOR i := 1 TO 10000000 DO x := x + i;\nWRITELN(x);",
       "local x = 0\nfor i = 1, 10000000 do x = x + i end\nprint(x)"},
      {"user function, 1M calls",
       "FUNCTION F(N: NUMBER): NUMBER;\nBEGIN RESULT := N + 1; END;\n"
       "x := 0;\nFOR i := 1 TO 1000000 DO x := F(x);\nWRITELN(x);",
       "local function f(n) return n + 1 end\nlocal x = 0\nfor i = 1, 1000000 do x = f(x) end\n"
       "print(x)"},
      {"string appends, 200k", "s := '';\nFOR i := 1 TO 200000 DO s := s + 'x';\nWRITELN(LENGTH(s));",
       "local s = ''\nfor i = 1, 200000 do s = s .. 'x' end\nprint(#s)"},
  };
  for (const auto& c : cases) {
    std::string out;
    const double t = TimeScript(c.qv3, &out);
    std::printf("%-28s qv3 %8.3f s", c.name, t);
    if (lua) std::printf("   lua %8.3f s", TimeLua(c.lua));
    // The first line of the engine's output follows each time, as a check that the workload ran
    // (the sum, the call result or the length).
    std::printf("   (%s)\n", out.substr(0, out.find('\n')).c_str());
  }
  // 10000, 50000 and 100000 passes, which make 20000, 100000 and 200000 statements.
  for (int lines : {10000, 50000, 100000})
    std::printf("compile %6d statements      %8.3f s\n", 2 * lines, TimeCompile(lines));
  return 0;
}
