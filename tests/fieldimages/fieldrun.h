// A script run in-process against the stand-in host over a document of one
// page with named fields; what the script writes is captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/dotmatrix/dotmatrix.h"
#include "engine/engine.h"
#include "standins/lumeta/host.h"
#include "tests/support/stringsource.h"

class TFieldRun : public TScriptOutput {
 public:
  TFieldRun(LumetaDocument doc, THostKind kind = hkPlugin) : kind_(kind) {
    host = std::make_unique<LumetaHost>(std::move(doc));
    host->SetEcho(false);
    previous_ = SetScriptOutput(this);
  }
  ~TFieldRun() override { SetScriptOutput(previous_); }

  void Write(std::string_view bytes) override { output.append(bytes); }

  // Compiles and runs `source`; `attached` false runs without a host.
  void Run(const std::string& source, bool attached = true) {
    TStringSource reader(source);
    block = std::make_unique<TCB>();
    InitControlBlock(*block, &reader);
    block->hostKind = kind_;
    PProgram program = CompileBlock(*block, "PROGRAM", "");
    error = block->errorText;
    if (error.empty()) {
      if (attached) block->host = host->Record();
      TValue result;
      Execute(program, *block, emRun, "", result);
      error = block->errorText;
    }
    FreeProgram(program);
  }

  // A variable's value after the run.
  const TValue& Value(const std::string& name) {
    return block->values[static_cast<size_t>(block->symbols.IndexOf(name))];
  }
  std::vector<std::string> List(const std::string& name) {
    std::vector<std::string> out;
    const TValue& v = Value(name);
    if (v.listIndex < 0) return out;
    for (const TValue& e : block->lists[static_cast<size_t>(v.listIndex)]) out.push_back(WideToAnsi(e.text.view()));
    return out;
  }

  std::unique_ptr<LumetaHost> host;
  std::unique_ptr<TCB> block;
  std::string output;
  std::string error;

 private:
  THostKind kind_;
  TScriptOutput* previous_ = nullptr;
};

// A fresh folder per test, removed afterwards.
class FieldFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv3-fields-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

// Draws `lines` of text in dot-matrix print with the glyphs of `db`: each dot
// fills its place on the database's pitch (xpixel by ypixel pixels, a little
// narrower than the pitch, as a printer's needles leave it). The first
// glyph's top-left dot lies at (left, top); a line is 9 dot rows high and a
// character cell 7 dot columns wide, so a blank is one cell. `extra` gives
// patterns for characters the database does not hold.
inline void DrawDotMatrix(QImage& page, const TDotMatrixDatabase& db, const std::vector<std::u16string>& lines,
                          int left, int top,
                          const std::vector<std::pair<char16_t, std::vector<std::string>>>& extra = {}) {
  QPainter p(&page);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  auto pattern = [&](char16_t c, int& marginTop) -> std::vector<std::string> {
    for (const auto& [unit, rows] : extra)
      if (unit == c) {
        marginTop = 0;
        return rows;
      }
    for (const auto& [key, g] : db.glyphs) {
      if (g.value[0] != c || g.value[1] != 0) continue;
      std::vector<std::string> rows;
      for (size_t i = 1; i < key.size();) {
        const size_t next = key.find('I', i);
        rows.push_back(key.substr(i, next == std::string::npos ? std::string::npos : next - i));
        i = next == std::string::npos ? key.size() : next + 1;
      }
      marginTop = g.margin_top;
      return rows;
    }
    ADD_FAILURE() << "no glyph for " << static_cast<int>(c);
    return {};
  };
  for (size_t l = 0; l < lines.size(); ++l) {
    int column = 0;
    for (char16_t c : lines[l]) {
      if (c != u' ') {
        int marginTop = 0;
        const std::vector<std::string> rows = pattern(c, marginTop);
        for (size_t r = 0; r < rows.size(); ++r)
          for (size_t d = 0; d < rows[r].size(); ++d) {
            if (rows[r][d] != '*') continue;
            const int row = static_cast<int>(l) * 9 + marginTop + static_cast<int>(r);
            const int x = left + static_cast<int>(std::lround((column + static_cast<int>(d)) * db.xpixel));
            const int y0 = top + static_cast<int>(std::lround(row * db.ypixel));
            const int y1 = top + static_cast<int>(std::lround((row + 1) * db.ypixel));
            p.drawRect(x, y0, static_cast<int>(db.xpixel * 0.7), y1 - y0);
          }
      }
      column += 7;
    }
  }
}
