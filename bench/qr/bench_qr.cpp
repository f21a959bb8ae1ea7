// bench_qr: QrEncode against libqrcodegencpp in one process, and reading a
// field-sized 600-dpi page region against ZXingReader on the same image file
// (each as its own process, for wall time and peak memory).
//   bench_qr            run both comparisons
//   bench_qr --read F   read the QR Code in the PGM file F once (used by the
//                       comparison; prints the text)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <qrcodegen.hpp>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "common/qr/qr.h"
#include "plugins/symscan/qrreader.h"

// Handed to posix_spawnp, so the spawned readers get this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// A fixed printable text: each character is ' ' plus (i*37 + i/7) mod 90, so it ranges from ' ' to
// 'y', and i=1 gives 'E'. The same length always gives the same bytes, so both encoders and every
// run see identical input.
std::string Text(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(' ' + (i * 37 + i / 7) % 90);
  return s;
}

void BenchEncode() {
  // level indexes ecc below and the letters LMQH: 0 is LOW and 3 is HIGH.
  struct Case {
    size_t length;
    int level;
  } cases[] = {{20, 3}, {100, 1}, {500, 2}, {1200, 0}, {2300, 1}};
  const qrcodegen::QrCode::Ecc ecc[] = {qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::Ecc::MEDIUM,
                                        qrcodegen::QrCode::Ecc::QUARTILE,
                                        qrcodegen::QrCode::Ecc::HIGH};
  std::printf("encode (same process, best of 5 rounds)\n");
  double oursTotal = 0, theirsTotal = 0;
  for (const Case& c : cases) {
    const std::string data = Text(c.length);
    const std::vector<uint8_t> bytes(data.begin(), data.end());
    // Longer texts get fewer calls: 20 bytes gives 4000/2 + 20 = 2020 calls, and 2300 bytes gives
    // 4000/116 + 20 = 54.
    const int reps = static_cast<int>(4000 / (c.length / 20 + 1)) + 20;
    double ours = 1e9, theirs = 1e9;
    int version = 0;
    for (int round = 0; round < 5; ++round) {
      auto t = Clock::now();
      for (int i = 0; i < reps; ++i) {
        TStructure m;
        // v starts at 1 and is read back after QrEncode as the version printed.
        uint8_t v = 1;
        QrEncode(data, c.level, v, m);
        version = v;
      }
      // Per-call time, the lowest of the five rounds.
      ours = std::min(ours, Seconds(t) / reps);
      t = Clock::now();
      for (int i = 0; i < reps; ++i) {
        // Versions 1 to 40, an automatic mask and no boosting, so the library keeps the requested
        // error correction level.
        const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(
            {qrcodegen::QrSegment::makeBytes(bytes)}, ecc[c.level], 1, 40, -1, false);
        if (qr.getSize() == 0) std::abort();
      }
      theirs = std::min(theirs, Seconds(t) / reps);
    }
    oursTotal += ours;
    theirsTotal += theirs;
    std::printf(
        "  %5zu bytes level %c version %2d: QrEncode %8.1f us, libqrcodegencpp %8.1f us, ratio "
        "%.2f\n",
        c.length, "LMQH"[c.level], version, ours * 1e6, theirs * 1e6, ours / theirs);
  }
  // A ratio of summed per-call times, so the long cases weigh most.
  std::printf("  all cases: ratio %.2f (target: at most 1.5)\n", oursTotal / theirsTotal);
}

// Accepts only binary P5 with a maximum of 255. The get() skips the single whitespace byte after
// the header, so reading starts at the first pixel. Pixels below 128 become '#', the rest ' '.
bool ReadPgm(const char* path, TStructure& grid) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  if (!(f >> magic >> w >> h >> max) || magic != "P5" || w <= 0 || h <= 0 || max != 255)
    return false;
  f.get();
  std::vector<char> pixels(static_cast<size_t>(w) * h);
  if (!f.read(pixels.data(), static_cast<std::streamsize>(pixels.size()))) return false;
  grid.assign(h, TQRRow(w, ' '));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (static_cast<unsigned char>(pixels[static_cast<size_t>(y) * w + x]) < 128)
        grid[y][x] = '#';
  return true;
}

// Exit status is 2 for an unreadable file, 1 when decoding failed or left uncorrectable errors,
// and 0 otherwise. The text is written without a newline, so the parent can compare it byte for
// byte with the data.
int ReadOnce(const char* path) {
  TStructure grid;
  if (!ReadPgm(path, grid)) return 2;
  int uncorrectable, corrected, version;
  uint8_t mode, level;
  bool failed;
  std::string text;
  DecodeSymbol(grid, uncorrectable, corrected, mode, level, version, failed, text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return failed || uncorrectable ? 1 : 0;
}

// A 2.5 x 2 inch field at 600 dpi with a version 10 symbol of 0.5 mm modules
// (about 11.8 pixels) somewhere inside it, written as 8-bit PGM.
std::string WriteField(const std::string& path, std::string& data) {
  data = "Invoice 2026-000123 / customer 48151623 / total EUR 1,234.56 / " + Text(150);
  TStructure m;
  uint8_t version = 10;
  QrEncode(data, 1, version, m);
  const int w = 1500, h = 1200;
  // Pixels per module: 600 / 25.4 * 0.5, about 11.81.
  const double scale = 600 / 25.4 * 0.5;
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h, 255);
  const int n = static_cast<int>(m.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The symbol's top left sits at pixel (260, 180). The y >= 180 and x >= 260 tests are needed
      // because just above or left of that point the quotient lies between -1 and 0 and the cast
      // gives 0, which would draw row or column 0 again. A version 10 symbol of 57 modules spans
      // about 673 pixels, ending near (933, 853), inside the field.
      const int r = static_cast<int>((y - 180) / scale), c = static_cast<int>((x - 260) / scale);
      if (y >= 180 && x >= 260 && r < n && c < n && m[r][c] == '1')
        pixels[static_cast<size_t>(y) * w + x] = 0;
    }
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(pixels.data()),
          static_cast<std::streamsize>(pixels.size()));
  return path;
}

// One spawned run: wall seconds, the child's peak resident set as wait4 reports it in ru_maxrss,
// and everything it wrote to standard output.
struct TRun {
  double seconds = 0;
  long maxRssKb = 0;
  std::string out;
};

TRun RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  TRun run;
  if (pipe(pipeFds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes into the pipe, and its copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const auto t = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  // The parent closes its write end before reading; otherwise read would never see end of file
  // once the child exits.
  close(pipeFds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = Seconds(t);
  run.maxRssKb = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// The whole fastest run is kept, so its memory figure and output come from that same run.
TRun BestOf(const std::vector<std::string>& args, int runs) {
  TRun best;
  best.seconds = 1e9;
  for (int i = 0; i < runs; ++i) {
    TRun r = RunProgram(args);
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

void BenchRead(const char* self) {
  std::string data;
  static const TBenchFolder folder("qv3-bench-qr");
  const std::string path = WriteField(folder.Name() + "/field.pgm", data);
  std::printf(
      "read a 1500 x 1200 pixel field (600 dpi, version 10, 0.5 mm modules), best of 15 runs\n");

  TStructure pixels;
  ReadPgm(path.c_str(), pixels);
  // The in-process figure covers only DecodeSymbol on a grid built once, averaged over 50 calls,
  // without reading the file.
  const TPixelGrid grid(pixels);
  auto t = Clock::now();
  const int reps = 50;
  for (int i = 0; i < reps; ++i) {
    int uncorrectable, corrected, version;
    uint8_t mode, level;
    bool failed;
    std::string text;
    DecodeSymbol(grid, uncorrectable, corrected, mode, level, version, failed, text);
    if (text != data) std::printf("  misread: %s\n", text.c_str());
  }
  std::printf("  DecodeSymbol alone (in process): %.2f ms\n", Seconds(t) / reps * 1e3);

  // This program is then run as its own process with --read, so its time and peak include starting
  // and reading the PGM file, as the ZXingReader runs do.
  const TRun ours = BestOf({self, "--read", path}, 15);
  std::printf("  bench_qr --read:                  %7.2f ms, peak %6ld KiB%s\n", ours.seconds * 1e3,
              ours.maxRssKb, ours.out == data ? "" : "  (WRONG TEXT)");
  const std::vector<std::vector<std::string>> zxing = {
      {"ZXingReader", "-bytes", path}, {"ZXingReader", "-bytes", "-format", "QRCode", path}};
  for (const auto& args : zxing) {
    const TRun theirs = BestOf(args, 15);
    std::string label;
    // The label leaves out the last argument, the file path.
    for (size_t i = 0; i + 1 < args.size(); ++i) label += args[i] + " ";
    // Ratios above 1 mean this reader took longer or used more memory than ZXingReader.
    std::printf("  %-33s %7.2f ms, peak %6ld KiB%s; time ratio %.2f, memory ratio %.2f\n",
                label.c_str(), theirs.seconds * 1e3, theirs.maxRssKb,
                theirs.out == data ? "" : "  (WRONG TEXT)", ours.seconds / theirs.seconds,
                static_cast<double>(ours.maxRssKb) / theirs.maxRssKb);
  }
  // Only the field file goes here; the static folder itself is removed at exit.
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "   (encodes against libqrcodegencpp, reads against ZXingReader)")) return 0;
  // This is the mode BenchRead spawns: with --read and a file, only that file is read and nothing
  // is benchmarked.
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return ReadOnce(argv[2]);
  BenchEncode();
  BenchRead(argv[0]);
  return 0;
}
