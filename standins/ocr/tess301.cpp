// tess301: the OCR library the OCR built-in loads from the "tesseract" folder
// beside the module that runs the engine. Four plain-C entries over
// libtesseract: an engine per data folder and language, variables, one image
// read into a zero-terminated UTF-8 text of at most 4095 bytes; a fifth that
// gives the whole text of that reading, however long; and a sixth that says
// why libtesseract cannot be had, when it cannot.
//
// Loading the English data costs far more than reading one field, so a
// destroyed engine is kept and handed to the next tesseract_new that asks
// for the same data folder and language.
#include <dlfcn.h>
#include <sys/stat.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define TESS301_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kTextBuffer = 4096;  // the caller's buffer, its zero included
constexpr int kResolution = 600;      // the host renders fields at 600 dpi

// libtesseract is loaded on first use, not linked, by the name it gives
// itself. Its recognisers ask OpenMP for ten threads each time; a field is
// small, and those threads spin while they wait, which on a busy machine
// costs many times what they give. The runtime reads its thread limit once,
// when it is loaded, and the host may have loaded it long before (lumeta
// links it), so the limit is set per call instead: see TOneThread.
struct TTesseract {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit3) init = nullptr;
  decltype(&TessBaseAPISetVariable) setVariable = nullptr;
  decltype(&TessBaseAPISetImage) setImage = nullptr;
  decltype(&TessBaseAPISetSourceResolution) setResolution = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) text = nullptr;
  decltype(&TessDeleteText) deleteText = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIGetLoadedLanguagesAsVector) loadedLanguages = nullptr;
  decltype(&TessDeleteTextArray) deleteTextArray = nullptr;
  bool loaded = false;
  std::string error;  // why it is not loaded
};

template <typename T>
bool Entry(void* lib, const char* name, T& fn, std::string& error) {
  fn = reinterpret_cast<T>(dlsym(lib, name));
  if (!fn && error.empty()) error = std::string(TESS301_TESSERACT_LIBRARY) + " lacks " + name;
  return fn != nullptr;
}

const TTesseract& Tesseract() {
  static const TTesseract api = [] {
    TTesseract t;
    void* lib = dlopen(TESS301_TESSERACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      t.error = why ? why : std::string(TESS301_TESSERACT_LIBRARY) + " cannot be loaded";
      return t;
    }
    std::string& e = t.error;
    t.loaded = Entry(lib, "TessBaseAPICreate", t.create, e) && Entry(lib, "TessBaseAPIDelete", t.destroy, e) &&
               Entry(lib, "TessBaseAPIInit3", t.init, e) && Entry(lib, "TessBaseAPISetVariable", t.setVariable, e) &&
               Entry(lib, "TessBaseAPISetImage", t.setImage, e) &&
               Entry(lib, "TessBaseAPISetSourceResolution", t.setResolution, e) &&
               Entry(lib, "TessBaseAPIGetUTF8Text", t.text, e) && Entry(lib, "TessDeleteText", t.deleteText, e) &&
               Entry(lib, "TessBaseAPIClear", t.clear, e) &&
               Entry(lib, "TessBaseAPIGetLoadedLanguagesAsVector", t.loadedLanguages, e) &&
               Entry(lib, "TessDeleteTextArray", t.deleteTextArray, e);
    if (!t.loaded) dlclose(lib);
    return t;
  }();
  return api;
}

// Keeps the engine's parallel regions on the calling thread while it lives,
// unless the caller's environment sets a thread limit of its own: no
// parallel region is active beyond level 0 of this thread, however and
// whenever the OpenMP runtime came into the process. The setting belongs to
// the calling thread alone and is given back afterwards, so the host's own
// parallel work, and its other threads, keep theirs.
class TOneThread {
 public:
  TOneThread() {
    if (std::getenv("OMP_THREAD_LIMIT")) return;
    void* runtime = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!runtime) return;  // an engine built without OpenMP runs one thread anyway
    get_ = reinterpret_cast<int (*)()>(dlsym(runtime, "omp_get_max_active_levels"));
    set_ = reinterpret_cast<void (*)(int)>(dlsym(runtime, "omp_set_max_active_levels"));
    dlclose(runtime);  // still loaded: the engine's library holds it
    if (!get_ || !set_) {
      set_ = nullptr;
      return;
    }
    saved_ = get_();
    set_(0);
  }
  ~TOneThread() {
    if (set_) set_(saved_);
  }
  TOneThread(const TOneThread&) = delete;
  TOneThread& operator=(const TOneThread&) = delete;

 private:
  int (*get_)() = nullptr;
  void (*set_)(int) = nullptr;
  int saved_ = 0;
};

struct TEngine {
  explicit TEngine(TessBaseAPI* a) : api(a) {}
  ~TEngine() { Tesseract().destroy(api); }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;
  TessBaseAPI* api;
  std::string folder, language;
  std::string text;  // the whole text of its last reading
};

std::mutex kept_mutex;
std::unique_ptr<TEngine> kept;  // the last engine destroyed, ready for reuse

// The kept engine goes before the library's own caches do at exit: they
// were made by the first Init, before this was registered, and so are
// destroyed after it.
void DropKept() {
  std::lock_guard<std::mutex> lock(kept_mutex);
  kept.reset();
}

void RegisterDropAtExit() {
  static const bool registered = std::atexit(DropKept) == 0;
  (void)registered;
}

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
void ResetVariables(TessBaseAPI* api) {
  Tesseract().setVariable(api, "tessedit_char_blacklist", "");
  Tesseract().setVariable(api, "tessedit_char_whitelist", "");
}

// The languages of a "+"-joined list ("eng+deu"), without those it names
// only to leave out ("~deu").
std::vector<std::string> Languages(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find('+', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && list[start] != '~') names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Whether the engine loaded every language asked for: libtesseract skips a
// language of a list it has no data for and reads with the others.
bool LoadedAll(TessBaseAPI* api, const std::vector<std::string>& wanted) {
  const TTesseract& t = Tesseract();
  char** loaded = t.loadedLanguages(api);
  if (!loaded) return false;
  std::vector<std::string> have;
  for (char** l = loaded; *l; ++l) have.emplace_back(*l);
  t.deleteTextArray(loaded);
  for (const std::string& w : wanted)
    if (std::find(have.begin(), have.end(), w) == have.end()) return false;
  return true;
}

// Cuts at most max bytes of UTF-8 without splitting a character.
size_t Utf8Cut(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// Why there is no OCR engine to be had: the OCR engine's library could not
// be loaded, or lacks an entry (a zero-terminated text), else empty. The
// caller tells the user instead of reading every field as empty. Loads the
// library when nothing has yet.
TESS301_EXPORT const char* tess_loaderror() {
  try {
    return Tesseract().error.c_str();
  } catch (...) {
    return "the OCR engine's library cannot be loaded";
  }
}

TESS301_EXPORT void* tesseract_new(const char* dataFolder, const char* language) {
  try {
    const TTesseract& t = Tesseract();
    if (!t.loaded) return nullptr;
    const std::string folder = NativeFolder(dataFolder);
    const std::string lang = language && *language ? language : "eng";
    {
      std::lock_guard<std::mutex> lock(kept_mutex);
      if (kept && kept->folder == folder && kept->language == lang) {
        ResetVariables(kept->api);
        return kept.release();
      }
    }
    auto engine = std::make_unique<TEngine>(t.create());
    engine->folder = folder;
    engine->language = lang;
    // Without the languages' data in the folder the system's tessdata serves.
    const std::vector<std::string> wanted = Languages(lang);
    bool own = !folder.empty() && !wanted.empty();
    for (const std::string& l : wanted) own = own && FileExists(folder + "/" + l + ".traineddata");
    if (t.init(engine->api, own ? folder.c_str() : nullptr, lang.c_str()) != 0 || wanted.empty() ||
        !LoadedAll(engine->api, wanted))
      return nullptr;
    RegisterDropAtExit();
    return engine.release();
  } catch (...) {
    return nullptr;
  }
}

TESS301_EXPORT void tesseract_destroy(void* instance) {
  if (!instance) return;
  std::unique_ptr<TEngine> engine(static_cast<TEngine*>(instance));
  try {
    Tesseract().clear(engine->api);
    engine->text = std::string();
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept = std::move(engine);
  } catch (...) {
  }
}

TESS301_EXPORT bool tess_setvariable(void* instance, const char* name, const char* value) {
  if (!instance || !name || !value) return false;
  try {
    return Tesseract().setVariable(static_cast<TEngine*>(instance)->api, name, value) != 0;
  } catch (...) {
    return false;
  }
}

TESS301_EXPORT bool tess_ocr(void* instance, int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t bytesPerLine, const uint8_t* pixels, char* text) {
  if (text) text[0] = 0;
  // One bit per pixel (a set bit white, most significant first), or whole
  // bytes per pixel: 8 grey, 24 RGB, 32 RGBA.
  const bool bits = bitsPerPixel == 1;
  if (!instance || !pixels || !text || width <= 0 || height <= 0 ||
      (!bits && (bitsPerPixel % 8 != 0 || bitsPerPixel <= 0 || bitsPerPixel > 32)) ||
      bytesPerLine < (bits ? (int64_t{width} + 7) / 8 : int64_t{width} * (bitsPerPixel / 8)))
    return false;
  try {
    const TTesseract& t = Tesseract();
    TEngine& engine = *static_cast<TEngine*>(instance);
    engine.text.clear();
    TessBaseAPI* api = engine.api;
    TOneThread oneThread;
    t.setImage(api, pixels, width, height, bitsPerPixel / 8, bytesPerLine);
    t.setResolution(api, kResolution);
    char* result = t.text(api);
    t.clear(api);
    if (!result) return false;
    try {
      engine.text = result;
    } catch (...) {
      t.deleteText(result);
      throw;
    }
    t.deleteText(result);
    const size_t n = Utf8Cut(engine.text.data(), engine.text.size(), kTextBuffer - 1);
    std::memcpy(text, engine.text.data(), n);
    text[n] = 0;
    for (const char c : engine.text)
      if (static_cast<unsigned char>(c) > ' ') return true;
    return false;
  } catch (...) {
    return false;
  }
}

// The whole text of the engine's last tess_ocr, which gives only its first
// 4095 bytes: its length in bytes is the result, and as much of it as fits
// goes into the `size` bytes at `text`, zero-terminated. A caller whose
// buffer was too small asks again with room; the reading is not repeated.
TESS301_EXPORT size_t tess_text(void* instance, char* text, size_t size) {
  if (!instance) return 0;
  const std::string& whole = static_cast<TEngine*>(instance)->text;
  if (text && size > 0) {
    const size_t n = std::min(whole.size(), size - 1);
    std::memcpy(text, whole.data(), n);
    text[n] = 0;
  }
  return whole.size();
}
