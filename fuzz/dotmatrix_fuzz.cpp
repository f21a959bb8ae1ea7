// libFuzzer target: the dot-matrix pattern database reader and recogniser.
// The input is a .dmb file's text, then (after a byte 0x01) a picture whose
// lines are rows of dots ("*") and blanks. The file is read, the picture
// recognised, and unknown glyphs are written back to the file: nothing may
// crash or read past the data, and a database that was read stays whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/dotmatrix/dotmatrix.h"
#include "fuzz/fuzzfolder.h"

namespace {

constexpr size_t kMaxPictureLines = 200;
constexpr size_t kMaxPictureWidth = 400;

std::string FilePath() {
  static const std::string path = FuzzFolder("dotmatrix") + "db.dmb";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\x01');
  const std::string file = input.substr(0, split);
  std::vector<std::string> picture;
  if (split != std::string::npos) {
    std::string line;
    for (size_t i = split + 1; i < input.size() && picture.size() < kMaxPictureLines; ++i) {
      if (input[i] == '\n') {
        picture.push_back(line);
        line.clear();
      } else if (line.size() < kMaxPictureWidth) {
        line += input[i] == '*' || input[i] == '#' ? '*' : input[i] == '-' ? '-' : ' ';
      }
    }
    if (!line.empty() && picture.size() < kMaxPictureLines) picture.push_back(line);
  }
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out << file;
  }
  PDotMatrixDatabase db = LoadGlyphBase(FilePath(), nullptr);
  if (db) {
    const size_t glyphs = db->glyphs.size();
    std::vector<std::string> output;
    int32_t result = 0;
    try {
      result = RecogniseDots(picture, db, false, output, static_cast<int32_t>(size % 300), nullptr);
    } catch (const std::runtime_error&) {
      // A glyph without a character met: told, as the database's fault.
      FreeGlyphBase(db);
      std::remove(FilePath().c_str());
      return 0;
    }
    if (!db || db->glyphs.size() < glyphs) __builtin_trap();
    if (result != -4 && result != static_cast<int32_t>(output.size())) __builtin_trap();
    // What was learned reads back.
    if (result == -4 && !LoadGlyphBase(FilePath(), nullptr)) __builtin_trap();
    FreeGlyphBase(db);
  }
  std::remove(FilePath().c_str());
  return 0;
}
