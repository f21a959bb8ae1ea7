// Extracting and verifying the package (the copying without the window's
// ticks) against `unzip -o` of the same archive into a fresh folder. Prints
// the best of several runs of each and their ratio; the goal is within 1.5x.
//
//   bench_installer [PACKAGE.zip] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "installer/package.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path FreshFolder(const fs::path& base, int run, const char* tag) {
  fs::path p = base / (std::string(tag) + std::to_string(run));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "[PACKAGE.zip] [RUNS]   (default: the build's package, 5 runs)")) return 0;
  const std::string zipPath = argc > 1 ? argv[1] : QV3_PACKAGE_ZIP;
  const auto given = CountArgument(argc, argv, 2, 5);
  if (!given) return 2;
  const int runs = static_cast<int>(std::min(*given, 1000L));
  std::ifstream in(zipPath, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TPackage zippy;
  if (!zippy.Open(bytes)) {
    std::fprintf(stderr, "bench_installer: %s: %s\n", zipPath.c_str(), zippy.Error().c_str());
    return 1;
  }
  if (std::system("command -v unzip >/dev/null") != 0) {
    std::fprintf(stderr, "bench_installer: unzip is not installed\n");
    return 1;
  }
  const TBenchFolder folder("bench-installer");
  if (folder.Name().empty()) return 1;
  const fs::path base = folder.Name();

  double ours = 1e30, theirs = 1e30;
  int errors = 0;
  for (int run = 0; run < runs; ++run) {
    fs::path target = FreshFolder(base, run, "packinstall");
    auto t0 = Clock::now();
    TPackageCopier copier(zippy, target.string() + "/");
    while (!copier.Finished()) copier.CopyNext();
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - t0).count());
    errors += copier.Errors();

    fs::path other = FreshFolder(base, run, "unzip");
    std::string command = "unzip -oqq '" + zipPath + "' -d '" + other.string() + "'";
    t0 = Clock::now();
    int rc = std::system(command.c_str());
    theirs = std::min(theirs, std::chrono::duration<double>(Clock::now() - t0).count());
    if (rc != 0) {
      std::fprintf(stderr, "bench_installer: unzip failed\n");
      fs::remove_all(base);
      return 1;
    }
  }
  fs::remove_all(base);
  std::printf("package: %s, %zu entries, %zu bytes\n", zipPath.c_str(), zippy.Count(), bytes.size());
  std::printf("extract+verify: %.1f ms  unzip -o: %.1f ms  ratio: %.2fx (goal <= 1.5x)\n", ours * 1e3,
              theirs * 1e3, ours / theirs);
  if (errors) std::fprintf(stderr, "bench_installer: %d failed entries\n", errors);
  return errors ? 1 : 0;
}
