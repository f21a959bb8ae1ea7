// Extracting and verifying the package (the copying without the window's
// ticks) against `unzip -o` of the same archive into a fresh folder. Prints
// the best of several runs of each and their ratio; the goal is within 1.5x.
// Then the window (offscreen) installing a package of 10,000 small entries
// against the copying of the same package alone: the window's pacing and
// its page cost this much more; the goal is within 3x.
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

#include <QApplication>
#include <QPushButton>
#include <zip.h>

#include "bench/benchsupport.h"
#include "installer/installwindow.h"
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

// A package of `count` small files in a few folders, built in memory.
std::vector<uint8_t> ManyEntries(int count, const fs::path& file) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return {};
  static const char kData[] = "a small file of the package\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "d" + std::to_string(i % 20) + "/f" + std::to_string(i);
    zip_source_t* src = zip_source_buffer(za, kData, sizeof kData - 1, 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW);
    if (idx < 0) {
      zip_source_free(src);
      zip_discard(za);
      return {};
    }
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, 0100644u << 16);
  }
  if (zip_close(za) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds for the window's elevated run (copying at once, no questions)
// to install the package into target.
double WindowSeconds(const std::vector<uint8_t>& bytes, const fs::path& target, int& errors) {
  TForm1 form(bytes, target.string() + "/", "/nonexistent/packinstall");
  const auto t0 = Clock::now();
  form.show();
  while (form.BitBtn1()->text() != "Finish") QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  errors += form.Errors();
  return std::chrono::duration<double>(Clock::now() - t0).count();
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
  std::printf("package: %s, %zu entries, %zu bytes\n", zipPath.c_str(), zippy.Count(), bytes.size());
  std::printf("extract+verify: %.1f ms  unzip -o: %.1f ms  ratio: %.2fx (goal <= 1.5x)\n", ours * 1e3,
              theirs * 1e3, ours / theirs);

  constexpr int kMany = 10000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argcQt = 1;
  char* argvQt[] = {argv[0], nullptr};
  QApplication app(argcQt, argvQt);
  const std::vector<uint8_t> many = ManyEntries(kMany, base / "many.zip");
  TPackage manyZippy;
  if (many.empty() || !manyZippy.Open(many)) {
    std::fprintf(stderr, "bench_installer: the package of %d entries could not be built\n", kMany);
    fs::remove_all(base);
    return 1;
  }
  double window = 1e30, alone = 1e30;
  for (int run = 0; run < std::min(runs, 3); ++run) {
    fs::path target = FreshFolder(base, run, "copier-many");
    auto t0 = Clock::now();
    TPackageCopier copier(manyZippy, target.string() + "/");
    while (!copier.Finished()) copier.CopyNext();
    alone = std::min(alone, std::chrono::duration<double>(Clock::now() - t0).count());
    errors += copier.Errors();
    window = std::min(window, WindowSeconds(many, FreshFolder(base, run, "window-many"), errors));
  }
  fs::remove_all(base);
  std::printf("window, %d entries: %.2f s (%.2f ms per entry)  copying alone: %.2f s  ratio: %.2fx (goal <= 3x)\n",
              kMany, window, window * 1e3 / kMany, alone, window / alone);
  if (errors) std::fprintf(stderr, "bench_installer: %d failed entries\n", errors);
  return errors ? 1 : 0;
}
