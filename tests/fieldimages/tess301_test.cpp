// The OCR library as the engine loads it: its four entries and a kept
// engine that forgets the last caller's lists.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "standins/lumeta/host.h"

namespace {

using TNew = void* (*)(const char*, const char*);
using TDestroy = void (*)(void*);
using TOcr = bool (*)(void*, int32_t, int32_t, int32_t, int32_t, const uint8_t*, char*);
using TSetVariable = bool (*)(void*, const char*, const char*);
using TText = size_t (*)(void*, char*, size_t);

class Tess301 : public ::testing::Test {
 protected:
  void SetUp() override {
    { LumetaHost fonts{LumetaDocument{}}; }  // the host makes the application that fonts need
    ASSERT_TRUE(lib_) << ModuleLoadError();
    new_ = reinterpret_cast<TNew>(lib_.Symbol("tesseract_new"));
    destroy_ = reinterpret_cast<TDestroy>(lib_.Symbol("tesseract_destroy"));
    ocr_ = reinterpret_cast<TOcr>(lib_.Symbol("tess_ocr"));
    set_ = reinterpret_cast<TSetVariable>(lib_.Symbol("tess_setvariable"));
    text_ = reinterpret_cast<TText>(lib_.Symbol("tess_text"));
    ASSERT_TRUE(new_ && destroy_ && ocr_ && set_ && text_);
  }

  // `lines` typed in 10 pt Arial at 600 dpi, as 32-bit pixels.
  static QImage Typed(const std::vector<QString>& lines, int width) {
    QImage image(width, 140 * static_cast<int>(lines.size()) + 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font("Arial");
    font.setPixelSize(83);  // 10 points at 600 dpi
    p.setFont(font);
    p.setPen(Qt::black);
    for (size_t i = 0; i < lines.size(); ++i) p.drawText(100, 150 + 140 * static_cast<int>(i), lines[i]);
    return image;
  }

  std::string Read(void* engine, const QImage& image) {
    std::vector<char> text(4096, '\x7f');
    if (!ocr_(engine, image.width(), image.height(), 32, static_cast<int32_t>(image.bytesPerLine()),
              image.constBits(), text.data()))
      return "(none)";
    EXPECT_EQ(text.back(), '\x7f');  // nothing beyond the 4096 bytes
    return std::string(text.data());
  }

  const std::string folder_ = std::string(QV3_BIN_DIR) + "/tesseract/";
  TModule lib_{folder_ + "tess301.so"};
  TNew new_ = nullptr;
  TDestroy destroy_ = nullptr;
  TOcr ocr_ = nullptr;
  TSetVariable set_ = nullptr;
  TText text_ = nullptr;
};

TEST_F(Tess301, AKeptEngineForgetsTheListsOfItsLastUserAndBlankImagesReadNothing) {
  const QImage typed = Typed({"Order 1234 shipped"}, 2000);
  void* engine = new_((folder_ + "tessdata").c_str(), "eng");
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(set_(engine, "tessedit_char_whitelist", "0123456789 "));
  const std::string digits = Read(engine, typed);
  EXPECT_EQ(digits.find_first_not_of("0123456789 \n"), std::string::npos) << digits;
  destroy_(engine);

  // The same folder and language: the kept engine, with its lists cleared.
  void* again = new_((folder_ + "tessdata/").c_str(), "eng");
  EXPECT_EQ(again, engine);
  EXPECT_EQ(Read(again, typed), "Order 1234 shipped\n");
  QImage blank(800, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_EQ(Read(again, blank), "(none)");
  destroy_(again);

  // A folder without the data falls back to the system's; an unknown
  // language gives no engine.
  void* fallback = new_("/nonexistent/tessdata", "eng");
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(Read(fallback, typed), "Order 1234 shipped\n");
  destroy_(fallback);
  EXPECT_EQ(new_((folder_ + "tessdata").c_str(), "qqq"), nullptr);
  EXPECT_FALSE(ocr_(nullptr, 1, 1, 32, 4, blank.constBits(), nullptr));
}

// A page of more text than the 4096-byte buffer holds: the buffer gets its
// first 4095 bytes, the library's own entry the whole, asked again with
// room, without reading the page again.
TEST_F(Tess301, TheWholeTextOfALongPageIsThereToBeAskedFor) {
  std::vector<QString> lines;
  for (int i = 1; i <= 47; ++i)
    lines.push_back(QString("Row %1 of the order: seven boxes of red apples and nine crates of green pears, paid in full").arg(i));
  const QImage typed = Typed(lines, 4400);
  void* engine = new_((folder_ + "tessdata").c_str(), "eng");
  ASSERT_NE(engine, nullptr);
  std::vector<char> buffer(4096, 0);
  ASSERT_TRUE(ocr_(engine, typed.width(), typed.height(), 32, static_cast<int32_t>(typed.bytesPerLine()),
                   typed.constBits(), buffer.data()));
  const std::string start(buffer.data());
  const size_t length = text_(engine, nullptr, 0);
  ASSERT_GT(length, 4096u);
  std::vector<char> small(100, '\x7f');
  EXPECT_EQ(text_(engine, small.data(), small.size()), length);
  EXPECT_EQ(std::string(small.data()), start.substr(0, 99));
  std::vector<char> room(length + 1, '\x7f');
  EXPECT_EQ(text_(engine, room.data(), room.size()), length);
  const std::string whole(room.data());
  EXPECT_EQ(whole.size(), length);
  EXPECT_EQ(whole.substr(0, start.size()), start);
  EXPECT_GE(start.size(), 4092u);
  EXPECT_NE(whole.find("Row 47 of the order"), std::string::npos) << whole;
  destroy_(engine);
}

// The 32-bit image as one bit per pixel, a set bit white, most significant
// first, rows of (width + 7) / 8 bytes.
std::vector<uint8_t> OneBit(const QImage& image, int32_t& bytesPerLine) {
  bytesPerLine = (image.width() + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(bytesPerLine) * image.height(), 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) > 128) bits[static_cast<size_t>(y) * bytesPerLine + x / 8] |= 0x80 >> (x % 8);
  return bits;
}

int ThreadsOfThisProcess() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A page image at one bit per pixel reads as its 32-bit form does, and the
// engine reads it on the caller's thread alone, although this process had
// the OpenMP runtime loaded (it links it, as the host does) before the
// library was.
TEST_F(Tess301, ReadsOneBitImagesOnTheCallersThreadAlone) {
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr);
  const QImage typed = Typed({"Order 1234 shipped", "Seven boxes of red apples"}, 2400);
  int32_t bytesPerLine = 0;
  const std::vector<uint8_t> bits = OneBit(typed, bytesPerLine);
  void* engine = new_((folder_ + "tessdata").c_str(), "eng");
  ASSERT_NE(engine, nullptr);
  const int before = ThreadsOfThisProcess();
  std::vector<char> text(4096, 0);
  ASSERT_TRUE(ocr_(engine, typed.width(), typed.height(), 1, bytesPerLine, bits.data(), text.data()));
  EXPECT_EQ(std::string(text.data()), "Order 1234 shipped\nSeven boxes of red apples\n");
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  // Rows shorter than the width are refused.
  EXPECT_FALSE(ocr_(engine, typed.width(), typed.height(), 1, bytesPerLine - 1, bits.data(), text.data()));
  destroy_(engine);
}

}  // namespace
