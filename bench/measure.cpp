// bench_measure PROGRAM [ARGS...]: runs the program and writes
// "SECONDS PEAK_KIB" to the file named by BENCH_MEASURE_OUT.
//
// The peak resident set a parent reads with wait4 includes the memory of
// the process the child was forked from, so a large parent (an interpreter
// running the benchmark) would hide the child's own figure. This launcher is
// small enough that what it reports is the program's own peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/benchsupport.h"

int main(int argc, char** argv) {
  if (argc == 2 && AnswersHelp(argc, argv, "PROGRAM [ARGS...]   (time and peak memory of one run)")) return 0;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_measure PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* report = std::getenv("BENCH_MEASURE_OUT");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return 2;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (report != nullptr) {
    if (FILE* f = std::fopen(report, "w")) {
      std::fprintf(f, "%.6f %ld\n", seconds, usage.ru_maxrss);
      std::fclose(f);
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
