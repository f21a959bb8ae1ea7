// Dot-matrix recognition of 10, 100 and 1,000 lines of 80 glyphs each, with
// the glyphs of the example database drawn at a pitch of 2 x 2 pixels. The
// time must grow linearly with the lines: the per-line figure stays flat.
//
//   build/bin/bench_dotmatrix [REPEATS]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "common/dotmatrix/dotmatrix.h"

namespace {

// Each line is this many glyphs wide, and a line counts as read whole only when the recogniser
// returns exactly this many characters for it.
constexpr int kGlyphsPerLine = 80;
constexpr int kCell = 7;       // dot columns per character
constexpr int kLineRows = 9;   // dot rows per line
// Each dot becomes kPitch by kPitch pixels, which matches the xpixel=2 and ypixel=2 written into
// the database copy below.
constexpr int kPitch = 2;      // pixels per dot, each way

// Turns each glyph's key into dot rows: first margin_top empty rows, then the key from its second
// character, split at each 'I'. For the key "X**I* *", i=1 finds 'I' at 3 and gives "**", i=4
// finds none and gives "* *", and i=8 ends the loop. Each glyph's first value unit is also
// appended to units.
std::vector<std::vector<std::string>> GlyphRows(const TDotMatrixDatabase& db, std::u16string& units) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [key, g] : db.glyphs) {
    std::vector<std::string> r(static_cast<size_t>(g.margin_top), std::string());
    for (size_t i = 1; i <= key.size();) {
      const size_t next = std::min(key.find('I', i), key.size());
      r.push_back(key.substr(i, next - i));
      i = next + 1;
    }
    rows.push_back(r);
    units += g.value[0];
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "[REPEATS]   (the best of REPEATS runs of each size, default 3)")) return 0;
  const auto given = CountArgument(argc, argv, 1, 3);
  if (!given) return 2;
  const long repeats = *given;
  const TBenchFolder folder("qv3-bench-dotmatrix");
  if (folder.Name().empty()) return 1;
  const std::string db = folder.Name() + "/bench.dmb";
  {
    // The sample database is copied with its pixel sizes rewritten. The lengths 9 and 12 are those
    // of the replaced texts. If either text is missing, find gives npos and replace throws
    // std::out_of_range.
    std::ifstream in(std::string(QV3_SOURCE_DIR) + "/examples/dotmatrix/sample.dmb");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.replace(text.find("xpixel=10"), 9, "xpixel=2");
    text.replace(text.find("ypixel=8.344"), 12, "ypixel=2");
    std::ofstream(db) << text;
  }
  PDotMatrixDatabase base = LoadGlyphBase(db);
  if (!base) return 1;
  std::u16string units;
  const auto glyphs = GlyphRows(*base, units);

  std::printf("%8s %12s %14s\n", "lines", "seconds", "us per line");
  double firstPerLine = 0;
  for (int lines : {10, 100, 1000}) {
    // The picture: every line 80 glyphs, the glyph of each cell in turn.
    const size_t width = static_cast<size_t>(kGlyphsPerLine * kCell * kPitch);
    std::vector<std::string> picture;
    std::u16string expected;
    for (int l = 0; l < lines; ++l) {
      std::vector<std::string> dots(kLineRows, std::string(kGlyphsPerLine * kCell, ' '));
      for (int c = 0; c < kGlyphsPerLine; ++c) {
        const size_t g = static_cast<size_t>(l * 7 + c) % glyphs.size();
        for (size_t r = 0; r < glyphs[g].size(); ++r)
          for (size_t d = 0; d < glyphs[g][r].size(); ++d)
            if (glyphs[g][r][d] == '*') dots[r][static_cast<size_t>(c * kCell) + d] = '*';
      }
      for (const std::string& row : dots) {
        std::string wide;
        wide.reserve(width);
        // Every dot is widened to kPitch pixels and every dot row is pushed kPitch times, so a
        // line of 9 dot rows becomes 18 picture rows.
        for (char ch : row) wide.append(kPitch, ch);
        for (int k = 0; k < kPitch; ++k) picture.push_back(wide);
      }
    }
    double best = 1e30;
    size_t read = 0;
    for (long rep = 0; rep < repeats; ++rep) {
      // Each repetition gets its own copy of the picture and a freshly loaded database, and only
      // the RecogniseDots call falls inside the timing.
      std::vector<std::string> input = picture;
      PDotMatrixDatabase d = LoadGlyphBase(db);
      std::vector<std::string> output;
      const auto start = std::chrono::steady_clock::now();
      RecogniseDots(input, d, false, output, 0);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, s);
      // Counts the output lines, but drops to 0 if any line is not 80 characters; only the last
      // repetition's count is checked below.
      read = output.size();
      for (const std::string& line : output)
        if (line.size() != kGlyphsPerLine) read = 0;  // every glyph is one ASCII character
    }
    if (read != static_cast<size_t>(lines)) {
      std::fprintf(stderr, "read %zu of %d lines whole\n", read, lines);
      return 1;
    }
    // Microseconds per line from the best run: 0.05 s over 100 lines gives 500.
    const double perLine = best / lines * 1e6;
    // The 10-line figure is the base, so a printed factor near 1 at every size means the time
    // grows linearly.
    if (firstPerLine == 0) firstPerLine = perLine;
    std::printf("%8d %12.4f %14.1f   (x%.2f of the 10-line figure per line)\n", lines, best, perLine,
                perLine / firstPerLine);
  }
  return 0;
}
