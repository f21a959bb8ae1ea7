// tess301: the OCR library the OCR built-in loads from the "tesseract" folder
// beside the module that runs the engine. Four plain-C entries over
// libtesseract: an engine per data folder and language, variables, one image
// read into a zero-terminated UTF-8 text of at most 4095 bytes.
//
// Loading the English data costs far more than reading one field, so a
// destroyed engine is kept and handed to the next tesseract_new that asks
// for the same data folder and language.
#include <tesseract/baseapi.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#define TESS301_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kTextBuffer = 4096;  // the caller's buffer, its zero included
constexpr int kResolution = 600;      // the host renders fields at 600 dpi

struct TEngine {
  tesseract::TessBaseAPI api;
  std::string folder, language;
};

std::mutex kept_mutex;
std::unique_ptr<TEngine> kept;  // the last engine destroyed, ready for reuse

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The system's paths use "\" too; the data folder reaches the OS with "/".
std::string NativeFolder(const char* folder) {
  std::string f = folder ? folder : "";
  for (char& c : f)
    if (c == '\\') c = '/';
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

// The variables a caller may have set go back to the engine's defaults.
void ResetVariables(tesseract::TessBaseAPI& api) {
  api.SetVariable("tessedit_char_blacklist", "");
  api.SetVariable("tessedit_char_whitelist", "");
}

// Cuts at most max bytes of UTF-8 without splitting a character.
size_t Utf8Cut(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

TESS301_EXPORT void* tesseract_new(const char* dataFolder, const char* language) {
  try {
    const std::string folder = NativeFolder(dataFolder);
    const std::string lang = language && *language ? language : "eng";
    {
      std::lock_guard<std::mutex> lock(kept_mutex);
      if (kept && kept->folder == folder && kept->language == lang) {
        ResetVariables(kept->api);
        return kept.release();
      }
    }
    auto engine = std::make_unique<TEngine>();
    engine->folder = folder;
    engine->language = lang;
    // Without the language's data in the folder the system's tessdata serves.
    const bool own = !folder.empty() && FileExists(folder + "/" + lang + ".traineddata");
    if (engine->api.Init(own ? folder.c_str() : nullptr, lang.c_str()) != 0) return nullptr;
    return engine.release();
  } catch (...) {
    return nullptr;
  }
}

TESS301_EXPORT void tesseract_destroy(void* instance) {
  if (!instance) return;
  std::unique_ptr<TEngine> engine(static_cast<TEngine*>(instance));
  try {
    engine->api.Clear();
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept = std::move(engine);
  } catch (...) {
  }
}

TESS301_EXPORT bool tess_setvariable(void* instance, const char* name, const char* value) {
  if (!instance || !name || !value) return false;
  try {
    return static_cast<TEngine*>(instance)->api.SetVariable(name, value);
  } catch (...) {
    return false;
  }
}

TESS301_EXPORT bool tess_ocr(void* instance, int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t bytesPerLine, const uint8_t* pixels, char* text) {
  if (text) text[0] = 0;
  if (!instance || !pixels || !text || width <= 0 || height <= 0 || bitsPerPixel % 8 != 0 ||
      bitsPerPixel <= 0 || bitsPerPixel > 32 || bytesPerLine < int64_t{width} * (bitsPerPixel / 8))
    return false;
  try {
    tesseract::TessBaseAPI& api = static_cast<TEngine*>(instance)->api;
    api.SetImage(pixels, width, height, bitsPerPixel / 8, bytesPerLine);
    api.SetSourceResolution(kResolution);
    std::unique_ptr<char[]> result(api.GetUTF8Text());
    api.Clear();
    if (!result) return false;
    const size_t n = Utf8Cut(result.get(), std::strlen(result.get()), kTextBuffer - 1);
    std::memcpy(text, result.get(), n);
    text[n] = 0;
    for (size_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(text[i]) > ' ') return true;
    return false;
  } catch (...) {
    return false;
  }
}
