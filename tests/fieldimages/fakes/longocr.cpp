// An OCR library whose engine reads every image as the same long text: 120
// lines of 83 bytes, 10,080 in all, more than the 4096-byte text buffer
// holds. Built twice: with the entry that gives the whole text, and, as a
// library of the four entries alone, without it.
#include <cstdint>
#include <cstring>
#include <string>

#define LONGOCR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string LongText() {
  std::string text;
  for (int i = 1; i <= 120; ++i) {
    std::string n = std::to_string(i);
    n.insert(0, 3 - n.size(), '0');
    std::string line = "Line " + n + " of the long page: seven boxes of red apples, shipped on Monday.";
    line.resize(82, '.');
    text += line + "\n";
  }
  return text;
}

int engine = 0;

}  // namespace

LONGOCR_EXPORT void* tesseract_new(const char*, const char*) { return &engine; }
LONGOCR_EXPORT void tesseract_destroy(void*) {}
LONGOCR_EXPORT bool tess_setvariable(void*, const char*, const char*) { return true; }
LONGOCR_EXPORT bool tess_ocr(void*, int32_t, int32_t, int32_t, int32_t, const uint8_t*, char* text) {
  const std::string whole = LongText();
  std::memcpy(text, whole.data(), 4095);
  text[4095] = 0;
  return true;
}
#ifdef LONGOCR_WHOLE_TEXT
LONGOCR_EXPORT size_t tess_text(void*, char* text, size_t size) {
  const std::string whole = LongText();
  if (text && size > 0) {
    const size_t n = whole.size() < size - 1 ? whole.size() : size - 1;
    std::memcpy(text, whole.data(), n);
    text[n] = 0;
  }
  return whole.size();
}
#endif
