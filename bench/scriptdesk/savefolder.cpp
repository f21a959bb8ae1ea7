// bench_scriptdesk_save [FILES]: what a save of the wizard's control file
// takes in a folder of FILES other files (default 20000) against one in a
// folder of none, saving again and again as an editing session does. Each
// save first looks in its folder for fresh files a killed save left; this
// shows what that look costs. Prints processor milliseconds per save and
// the ratio.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/benchsupport.h"
#include "platform/fileapi.h"

namespace {

// The processor time this thread has taken (the kernel's part included), in
// milliseconds: what a save costs, however long the disk takes to sync.
double ThreadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Milliseconds per save of a small control file in `folder`, or a negative
// figure when a save failed.
double Time(const std::string& folder) {
  const std::string target = folder + "/control.qv3";
  const std::string text(2000, 'x');
  constexpr int kRuns = 200;
  const double start = ThreadMs();
  for (int i = 0; i < kRuns; ++i) {
    if (SysReplaceFileText(target, text, true) != 0) return -1;
  }
  return (ThreadMs() - start) / kRuns;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "[FILES]")) return 0;
  const auto files = CountArgument(argc, argv, 1, 20000);
  if (!files) return 2;
  TBenchFolder root("bench-scriptdesk-save");
  if (root.Name().empty()) return 1;
  const std::string empty = root.Name() + "/empty";
  const std::string full = root.Name() + "/full";
  if (::mkdir(empty.c_str(), 0700) != 0 || ::mkdir(full.c_str(), 0700) != 0) return 1;
  for (long i = 0; i < *files; ++i) {
    const int fd = ::open((full + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    ::close(fd);
  }
  const double alone = Time(empty);
  const double among = Time(full);
  if (alone < 0 || among < 0) {
    std::fprintf(stderr, "bench_scriptdesk_save: a save failed\n");
    return 1;
  }
  std::printf("save, folder of 0 files:      %8.3f ms\n", alone);
  std::printf("save, folder of %ld files: %8.3f ms  (x%.2f)\n", *files, among, among / alone);
  return 0;
}
