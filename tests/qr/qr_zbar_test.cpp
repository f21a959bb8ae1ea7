// Our encoder's symbols read by zbarimg, an independent decoder, to the
// exact input bytes.
#include <gtest/gtest.h>

#include <string>

#include "common/qr/qr.h"
#include "qr_images.h"

namespace {

TEST(QrEncodeJudgedByZbar, DecodesToTheExactBytes) {
  struct Case {
    // data is a std::string, so an embedded zero byte survives; the last case gives an explicit
    // length of 15 to keep it.
    std::string data;
    int level;
    double scale;
  } cases[] = {
      {"HELLO", 3, 4},
      {"https://example.org/path?q=1&r=2", 1, 3},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC",
       2, 4},
      {std::string(300, 'x') + "end", 0, 3},
      {std::string(1000, '7'), 1, 2},
      {std::string("bytes \x01\x02\x7F\x00 zero", 15), 3, 4},
  };
  // One file is reused by every case and removed only at the end, so a failed ASSERT leaves it
  // behind.
  const std::string path = qrtest::TempPath("zbar.pbm");
  for (const Case& c : cases) {
    TStructure m;
    uint8_t version = 1;
    ASSERT_TRUE(QrEncode(c.data, c.level, version, m));
    qrtest::Spill(path, qrtest::Pbm(qrtest::Render(m, c.scale)));
    // --raw drops zbarimg's type prefix and -Sbinary skips charset conversion, so the output
    // compares byte for byte; version is widened so it prints as a number, not a character.
    EXPECT_EQ(qrtest::Run("zbarimg -q --raw -Sbinary " + path + " 2>/dev/null"), c.data)
        << "version " << int(version);
  }
  std::remove(path.c_str());
}

}  // namespace
