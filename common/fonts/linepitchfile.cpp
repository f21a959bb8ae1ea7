// Line pitch read from the font file that fontconfig picks for a face name.
// The pitch is the one the page's text is set with on the system the
// documents come from: the font's Windows ascent plus descent (OS/2 table),
// scaled to the size at 600 dots per inch; fonts without that table use their
// own line height. fontconfig's aliases map "Arial", "Times New Roman" and
// "Courier New" to metric-compatible faces.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <map>
#include <string>
#include <utility>

#include "common/fonts/linepitch.h"
#include "common/numeric/rounding.h"

namespace {

constexpr double kPageUnitsPerInch = 600.0;
constexpr double kTwipsPerInch = 1440.0;

// The design units of one line and of the em, 0 and 0 when the font is unknown.
struct TLineUnits {
  int64_t line = 0;
  int64_t em = 0;
};

// fontconfig keeps one process-wide configuration; loading it once is enough.
bool FontconfigReady() {
  static const bool ready = FcInit() == FcTrue;
  return ready;
}

// The file and face index fontconfig matches for the name and effects.
bool MatchFontFile(const std::string& face, uint8_t effects, std::string& file, int& index) {
  if (!FontconfigReady()) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT,
                      (effects & kEffectBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT,
                      (effects & kEffectItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* path = nullptr;
  bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (found) {
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  }
  FcPatternDestroy(match);
  return found;
}

class TFontFilePitch final : public TLinePitchSource {
 public:
  ~TFontFilePitch() override {
    if (library) FT_Done_FreeType(library);
  }

  int32_t LinePitch(std::string_view face, int32_t twips, uint8_t effects) override {
    if (twips <= 0) return 0;
    const TLineUnits units = UnitsOf(std::string(face), effects);
    if (units.line <= 0 || units.em <= 0) return 0;
    const double inches = twips / kTwipsPerInch;
    return RoundEven(inches * kPageUnitsPerInch * static_cast<double>(units.line) /
                     static_cast<double>(units.em));
  }

 private:
  // Read once per face name and effects; sizes only scale the answer.
  TLineUnits UnitsOf(const std::string& face, uint8_t effects) {
    auto key = std::make_pair(face, effects);
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    TLineUnits units = ReadUnits(face, effects);
    faces.emplace(std::move(key), units);
    return units;
  }

  TLineUnits ReadUnits(const std::string& face, uint8_t effects) {
    std::string file;
    int index = 0;
    if (!MatchFontFile(face, effects, file, index)) return {};
    if (!library && FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return {};
    }
    FT_Face ft = nullptr;
    if (FT_New_Face(library, file.c_str(), index, &ft) != 0) return {};
    TLineUnits units;
    units.em = ft->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
      units.line = int64_t{os2->usWinAscent} + os2->usWinDescent;
    else
      units.line = ft->height;
    FT_Done_Face(ft);
    return units;
  }

  FT_Library library = nullptr;
  std::map<std::pair<std::string, uint8_t>, TLineUnits> faces;
};

}  // namespace

std::unique_ptr<TLinePitchSource> MakeFontFilePitchSource() {
  return std::make_unique<TFontFilePitch>();
}
