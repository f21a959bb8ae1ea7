/*
 * Checks how a font name is read for weight and slant. ClassifyFontName sets a signed weight step
 * and a style (1 for italic, 2 for oblique) from keywords in the squeezed name. SqueezeFontName
 * produces that form by upper-casing ASCII letters and dropping blanks and dashes.
 * RemoveFontKeyword takes out one keyword. The last test scans every FONT call in the example .qv3
 * files and requires each non-empty style to classify as something other than regular.
 */
#include "common/fonts/fontnameclass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

TEST(ClassifyFontName, ReadsWeightAndSlantFromTheWords) {
  const struct {
    const char* name;
    int32_t weight, style;
  } cases[] = {
      {"", 0, 0},
      {"Regular", 0, 0},
      {"Bold", 3, 0},
      {"Extra Bold", 4, 0},
      {"Ultra Bold", 5, 0},
      {"Demi Bold", 2, 0},
      {"Semi Bold", 1, 0},
      {"Black", 5, 0},
      {"Heavy", 5, 0},
      {"Ultra Black", 7, 0},
      {"Light", -3, 0},
      {"Extra Light", -4, 0},
      {"Semi Light", -1, 0},
      {"Light Semi", -1, 0},
      {"Thin", -5, 0},
      {"Ultra Thin", -7, 0},
      {"Demi", -1, 0},
      {"Bold-Italic", 3, 1},
      {"bold italic", 3, 1},
      {"BOLDITALIC", 3, 1},
      {"Oblique", 0, 2},
      {"Oblique Italic", 0, 1},  // italic is looked for first
      {"Boldface", 3, 0},        // found inside longer words
      {"Light Bold", 3, 0},      // bold comes first in its list
      {"Outline Medium Book", 0, 0},
      // Only the first 50 squeezed characters count.
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxBold", 0, 0},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx Bold", 3, 0},
  };
  // Fifty x's and then "Bold" put the keyword past the 50th squeezed character, so it is missed.
  // With 46 x's and a dropped space the keyword ends exactly at 50 and counts.
  for (const auto& c : cases) {
    // Starting from 9, 9 shows that both fields are overwritten even when the name holds no
    // keyword.
    TFontClass result{9, 9};
    ClassifyFontName(result, c.name);
    EXPECT_EQ(result.weight, c.weight) << '"' << c.name << '"';
    EXPECT_EQ(result.style, c.style) << '"' << c.name << '"';
  }
}

TEST(SqueezeFontName, UpperCasesAsciiLettersAndDropsBlanksAndDashes) {
  EXPECT_EQ(SqueezeFontName("Semi-Bold  italic"), "SEMIBOLDITALIC");
  // The literal is split because "\xA9" followed by "1" would read as one longer hex escape;
  // digits, '_' and non-ASCII bytes survive the squeeze.
  EXPECT_EQ(SqueezeFontName("caf\xC3\xA9 1_b"),
            "CAF\xC3\xA9"
            "1_B");
  EXPECT_EQ(SqueezeFontName(""), "");
}

TEST(RemoveFontKeyword, DeletesOnlyTheFirstOccurrence) {
  std::string text = "BOLDXBOLD";
  EXPECT_TRUE(RemoveFontKeyword("BOLD", text));
  EXPECT_EQ(text, "XBOLD");
  EXPECT_FALSE(RemoveFontKeyword("THIN", text));
  EXPECT_EQ(text, "XBOLD");
}

// A style the classifier does not know draws the text regular: every style
// the examples give FONT must be one that changes weight or slant.
TEST(ClassifyFontName, EveryStyleTheExamplesGiveIsOneItKnows) {
  // Captures the third argument of FONT(x, 'face', 'style'): a first argument without commas or
  // parentheses, then two quoted strings, the second of which is the style.
  const std::regex font(R"(\bFONT\(\s*[^,()]+,\s*'[^']*',\s*'([^']*)')");
  int styles = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QV3_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".qv3") continue;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (std::sregex_iterator m(text.begin(), text.end(), font), end; m != end; ++m) {
      const std::string style = (*m)[1];
      if (style.empty()) continue;
      ++styles;
      TFontClass c;
      ClassifyFontName(c, style);
      EXPECT_TRUE(c.weight != 0 || c.style != 0) << entry.path() << ": FONT style '" << style << "'";
    }
  }
  // At least one style must be found, or the test would pass without reading any example.
  EXPECT_GT(styles, 0);
}

}  // namespace
