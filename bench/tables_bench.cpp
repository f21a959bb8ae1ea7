// bench_tables [CELLS]: sets CELLS cells (10,000 unless given) of a five-
// column table through TAB_CELL, and the same texts with the COL_ built-ins
// (a composer made, filled, composed, drawn and freed per cell, as TAB_CELL
// does inside), against a host that only counts its calls and measures every
// character alike, so that the time is the engine's and the composer's own.
// Prints both processor times and their ratio (the goal: TAB_CELL within 1.2 times the
// COL_ built-ins), then the peak memory of a process that sets 1,000 cells
// and of one that sets 10,000 (the goal: the same; nothing a cell makes
// outlives it).
//
// bench_tables --once MODE CELLS runs one side once (MODE tab or col) and
// prints its seconds: the child processes whose peaks are measured.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/benchsupport.h"
#include "common/host/hostcallbacks.h"
#include "engine/engine.h"
#include "tests/support/stringsource.h"

namespace {

constexpr char kTableScript[] = R"(
N := STRTOINTDEF(PARAMSTR(1), 0);
W := [900, 900, 900, 900, 900];
T := TAB(100, 100, W, 50);
FOR I := 1 TO N DO
BEGIN
  TAB_CELL(T, 'cell ' + INTTOSTR(I));
  IF I MOD 5 = 0 THEN TAB_NEXTROW(T, FALSE);
END;
)";

// The same texts in the same places: each cell's column at its cell's left
// edge, a row lower after every fifth.
constexpr char kColumnScript[] = R"(
N := STRTOINTDEF(PARAMSTR(1), 0);
X := 100;
Y := 100;
FOR I := 1 TO N DO
BEGIN
  H := COL_CREATE;
  COL_FONT(H, 10, 'Arial');
  COL_STYLE(H, '');
  COL_TEXT(H, 'cell ' + INTTOSTR(I));
  COL_BREAK(H);
  COL_COMPOSE(H, 900, 'L');
  COL_DISPLAY(H, X, Y);
  COL_FREE(H);
  X := X + 900;
  IF I MOD 5 = 0 THEN
  BEGIN
    X := 100;
    Y := Y + 100;
  END;
END;
)";

size_t calls = 0;

void CountingHost(HostCallbacks& t) {
  t.Head = kHostEntryCount;
  t.HostSetLineAttributes = [](HostRecord*, int32_t, int32_t) { ++calls; };
  t.HostDrawText = [](HostRecord*, const char16_t*, int32_t, HostHandle, int32_t, int32_t, const int16_t*) { ++calls; };
  t.HostDrawLine = [](HostRecord*, int32_t, int32_t, int32_t, int32_t) { ++calls; };
  t.HostSetRotation = [](HostRecord*, float) { ++calls; };
  t.HostSetColour = [](HostRecord*, uint8_t, uint8_t, uint8_t) { ++calls; };
  t.HostCreateFont = [](HostRecord*, const ShortString*, int32_t, const char*, int32_t, int32_t, int32_t) -> HostHandle {
    ++calls;
    return 1;
  };
  t.HostReleaseFont = [](HostRecord*, HostHandle* font) {
    ++calls;
    if (font) *font = 0;
  };
  t.HostMeasureText = [](HostRecord*, const char16_t*, int32_t length, HostHandle, int32_t, HostRect* box) {
    ++calls;
    *box = {0, -80, 40 * length, 20};
  };
  t.HostGetFontMetric = [](HostHandle, int32_t index) -> int32_t {
    ++calls;
    return index == 13 ? 80 : 20;
  };
}

class TNoOutput : public TScriptOutput {
 public:
  void Write(std::string_view) override {}
};

// The process's processor time: on a machine busy with other work, wall
// time would measure the others too.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds of one run of `script` over `cells` cells.
double RunOnce(const char* script, int cells) {
  static TNoOutput output;
  SetScriptOutput(&output);
  HostCallbacks table{};
  CountingHost(table);
  HostRecord record{};
  record.Callbacks = &table;
  TStringSource reader(script);
  TCB block;
  InitControlBlock(block, &reader);
  AddParamStr(block, "bench_tables", TParamOrigin::kSystem);
  AddParamStr(block, std::to_string(cells));
  PProgram program = CompileBlock(block, "PROGRAM", "");
  if (!block.errorText.empty()) {
    std::fprintf(stderr, "bench_tables: %s\n", block.errorText.c_str());
    std::exit(2);
  }
  block.host = &record;
  TValue result;
  const double start = CpuSeconds();
  Execute(program, block, emRun, "", result);
  const double seconds = CpuSeconds() - start;
  if (!block.errorText.empty()) {
    std::fprintf(stderr, "bench_tables: %s\n", block.errorText.c_str());
    std::exit(2);
  }
  FreeProgram(program);
  return seconds;
}

// Peak resident kilobytes of a child that runs one side once.
long ChildPeak(const char* self, const char* mode, int cells) {
  const std::string count = std::to_string(cells);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl(self, self, "--once", mode, count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
    const bool table = std::strcmp(argv[2], "tab") == 0;
    RunOnce(table ? kTableScript : kColumnScript, std::atoi(argv[3]));
    return 0;
  }
  if (AnswersHelp(argc, argv, "[CELLS]   (table cells set by each side, default 10000)")) return 0;
  const auto given = CountArgument(argc, argv, 1, 10000);
  if (!given) return 2;
  if (*given > 10000000) {
    std::fprintf(stderr, "bench_tables: at most 10000000 cells\n");
    return 2;
  }
  const int cells = static_cast<int>(*given);
  // The best of five rounds, the two sides taking turns: the machine's other
  // work only ever adds time, and comes and goes.
  double tab = 1e30, col = 1e30;
  for (int round = 0; round < 5; ++round) {
    tab = std::min(tab, RunOnce(kTableScript, cells));
    col = std::min(col, RunOnce(kColumnScript, cells));
  }
  std::printf("%d cells: TAB_CELL %.3f s, COL_ built-ins %.3f s (processor time), ratio %.2f (goal within 1.2)\n", cells, tab, col,
              tab / col);
  const long small = ChildPeak("/proc/self/exe", "tab", 1000);
  const long large = ChildPeak("/proc/self/exe", "tab", 10000);
  std::printf("peak memory through TAB_CELL: 1,000 cells %ld KiB, 10,000 cells %ld KiB (goal: flat)\n", small, large);
  return small < 0 || large < 0 ? 1 : 0;
}
