// A host with fixed metrics, so every figure of a layout can be checked by
// hand: at 12 points every character is 100 wide, ascent 80, descent 20, and
// the line pitch 120; other sizes scale all of these. It records what the
// composer asks of it.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/composer/composerhost.h"
#include "common/fonts/linepitch.h"

struct TCreatedFont {
  std::string face;
  int32_t centiPoints = 0;
  int32_t weight = 0;
  int32_t style = 0;
};

struct TDrawnRun {
  std::u16string text;
  std::string face;
  int32_t centiPoints = 0;
  int32_t x = 0, y = 0;
  std::vector<int16_t> advances;
  float rotation = 0;
};

class TFixedHost : public TComposerHost {
 public:
  // Widths of single characters that differ from the rule, at 12 points.
  std::map<char16_t, int32_t> widths;
  // 0 makes every metric 0 (a host that knows no fonts).
  double metricScale = 1.0;

  std::map<TComposerFont, TCreatedFont> live;  // created and not yet released
  std::vector<TCreatedFont> created;
  std::vector<float> rotations;
  std::vector<std::string> colours;
  std::vector<TDrawnRun> runs;
  int released = 0;

  void SetRotation(float degrees) override { rotations.push_back(degrees); }
  void SetColour(uint8_t r, uint8_t g, uint8_t b) override {
    colours.push_back(std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
  }
  TComposerFont CreateFont(std::string_view face, int32_t centiPoints, int32_t weight,
                           int32_t style) override {
    TCreatedFont f{std::string(face), centiPoints, weight, style};
    created.push_back(f);
    live[++next] = f;
    return next;
  }
  void ReleaseFont(TComposerFont& font) override {
    if (live.erase(font) == 0) throw std::logic_error("released a font that is not held");
    ++released;
    font = 0;
  }
  std::vector<std::u16string> measured;  // every text measured, in order
  TComposerBox MeasureText(const char16_t* text, int32_t length, TComposerFont font) override {
    measured.emplace_back(text, static_cast<size_t>(length));
    const auto it = widths.find(text[0]);
    const int32_t width = it != widths.end() ? it->second : 100;
    return {0, Scaled(font, -80), Scaled(font, width), Scaled(font, 20)};
  }
  int32_t GetFontMetric(TComposerFont font, TFontMetric which) override {
    return Scaled(font, which == TFontMetric::Ascent ? 80 : 20);
  }
  void DrawText(const char16_t* text, int32_t length, TComposerFont font, int32_t x, int32_t y,
                const int16_t* advances) override {
    const TCreatedFont& f = live.at(font);
    runs.push_back({std::u16string(text, length), f.face, f.centiPoints, x, y,
                    advances ? std::vector<int16_t>(advances, advances + length) : std::vector<int16_t>{},
                    rotations.empty() ? 0.0f : rotations.back()});
  }

 private:
  int32_t Scaled(TComposerFont font, int32_t value) const {
    const auto it = live.find(font);
    const double size = it == live.end() ? 1200 : it->second.centiPoints;
    return static_cast<int32_t>(value * metricScale * size / 1200);
  }
  TComposerFont next = 0;
};

// Pitch 120 at 12 points, scaled with the size; counts its measurements.
class TFixedPitch : public TLinePitchSource {
 public:
  enum class Mode { Known, Unknown, Failing };
  explicit TFixedPitch(Mode m = Mode::Known, int* calls = nullptr) : mode(m), counter(calls) {}
  int32_t LinePitch(std::string_view, int32_t twips, uint8_t) override {
    if (counter) ++*counter;
    if (mode == Mode::Failing) throw std::runtime_error("no layout for this font");
    return mode == Mode::Known ? twips / 2 : 0;
  }

 private:
  Mode mode;
  int* counter;
};
