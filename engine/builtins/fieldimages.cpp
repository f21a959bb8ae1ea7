// Field images: writing a field as a TIFF file, OCR and dot-matrix reading.
// Each renders the host's page inside the field's rectangle at 600 dpi and
// saves or reads that picture.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/dotmatrix/dotmatrix.h"
#include "common/host/hostcallbacks.h"
#include "engine/builtins/filesupport.h"
#include "engine/builtins/support.h"
#include "engine/output.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace {

constexpr int32_t kRenderDpi = 600;
constexpr int32_t kRenderImage = 0x4000;  // WRITETIFF and OCR
constexpr int32_t kRenderDots = 0x5000;   // DOTMATRIX
constexpr size_t kOcrTextSize = 4096;
// OCR results: the library or the language could not be loaded.
constexpr double kOcrFailed = -1;
// The OCR library's optional fifth entry: why its engine cannot be had, or "".
using TOcrLoadError = const char* (*)();

// DOTMATRIX results
constexpr double kNoField = -1;
constexpr double kNoDatabase = -3;
constexpr double kRecognitionFailed = -8;

ShortString Short(std::string_view text8) { return MakeShort(CutShort(text8)); }

void SayLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  ScriptOutput().Write(text);
  ScriptOutput().Flush();
}

// The rendered image is the host's: it goes back however the built-in ends.
class THostImage {
 public:
  THostImage(const HostCallbacks& t, HostHandle image) : t_(t), image_(image) {}
  ~THostImage() { Free(); }
  THostImage(const THostImage&) = delete;
  THostImage& operator=(const THostImage&) = delete;
  HostHandle Handle() const { return image_; }
  void Free() {
    if (image_) t_.HostFreeImage(&image_);
    image_ = 0;
  }

 private:
  const HostCallbacks& t_;
  HostHandle image_;
};

// The field found by name; 0 when there is none.
HostHandle FindField(const HostCallbacks& t, std::u16string_view name, HostRect& field) {
  const ShortString n = Short(WideToAnsi(name));
  const HostHandle handle = t.HostFindField(&n);
  if (handle != 0) t.HostGetFieldRect(handle, &field);
  return handle;
}

// The field's image: its rectangle made the host's view (it stays so) and
// the page rendered inside it; `origin` is the rectangle with the image's
// origin on the page in place of its left and top. 0 for no image.
HostHandle FieldImage(const HostCallbacks& t, const HostRect& field, int32_t flags, HostRect& origin) {
  t.HostSetViewRect(&field, 0);
  int32_t x = field.left, y = field.top;
  const HostHandle image = t.HostRenderPageImage(0, kRenderDpi, flags, &x, &y);
  origin = field;
  origin.left = x;
  origin.top = y;
  return image;
}


void SetListLines(TWorkState& w, int i, const std::vector<std::string>& lines) {
  TValueArray* list = ListForWriting(w, i);
  if (!list) return;
  list->clear();
  list->reserve(lines.size());
  for (const std::string& l : lines) list->push_back(TValue::String(TText(AnsiToWide(l))));
}

// ---- OCR ------------------------------------------------------------------------

struct TOcrOptions {
  std::string folder;  // the library's folder, ending with a separator
  std::string language = "eng";
  std::string whitelist, blacklist;
};

std::string WithSeparator(std::string folder) {
  if (folder.empty() || !IsPathSeparator(folder.back())) folder += SeparatorFor(folder);
  return folder;
}

TOcrOptions OcrOptions(TWorkState& w) {
  TOcrOptions o;
  o.folder = std::string(FolderOf(EngineModulePath())) + "tesseract/";
  const TValueArray* list = ListForReading(w.cb, Arg(w, 2));
  if (!list) return o;
  std::u16string scratch;
  for (const TValue& e : *list) {
    const std::string text = WideToOs(ElementText(e, scratch));
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name(text.data(), eq);
    std::string value = text.substr(eq + 1);
    if (EqualsNoCase(name, "dir")) o.folder = WithSeparator(std::move(value));
    else if (EqualsNoCase(name, "lang")) o.language = std::move(value);
    else if (EqualsNoCase(name, "whitelist")) o.whitelist = std::move(value);
    else if (EqualsNoCase(name, "blacklist")) o.blacklist = std::move(value);
  }
  return o;
}

// Loads the OCR library once per control block; false (said on standard
// output) when it or one of its entries is missing, or when it says that the
// OCR engine it wraps cannot be loaded; the next call tries again.
bool LoadOcrLibrary(TCB& cb, const std::string& folder) {
  if (cb.ocrLibrary) return true;
  const std::string path = folder + "tess301.so";
  std::string native;
  ModuleHandle lib = ToNativePath(path, native) ? LoadModule(native) : nullptr;
  std::string reason;
  if (lib) {
    cb.ocrNew = reinterpret_cast<TOcrNew>(ModuleSymbol(lib, "tesseract_new"));
    cb.ocrDestroy = reinterpret_cast<TOcrDestroy>(ModuleSymbol(lib, "tesseract_destroy"));
    cb.ocrRecognise = reinterpret_cast<TOcrRecognise>(ModuleSymbol(lib, "tess_ocr"));
    cb.ocrSetVariable = reinterpret_cast<TOcrSetVariable>(ModuleSymbol(lib, "tess_setvariable"));
    cb.ocrText = reinterpret_cast<TOcrText>(ModuleSymbol(lib, "tess_text"));
    // A library that can say why its OCR engine cannot be had (the
    // engine's own library is missing) is as good as not installed.
    const auto loadError = reinterpret_cast<TOcrLoadError>(ModuleSymbol(lib, "tess_loaderror"));
    const char* missing = loadError ? loadError() : nullptr;
    if (missing && *missing) {
      reason = std::string(": ") + missing;
    } else if (cb.ocrNew && cb.ocrDestroy && cb.ocrRecognise && cb.ocrSetVariable) {
      // Kept loaded for the rest of the process, not only the block: the
      // library keeps its loaded engine for the next block's first call.
      cb.ocrLibrary = lib;
      return true;
    }
    FreeModule(lib);
  }
  cb.ocrNew = nullptr;
  cb.ocrDestroy = nullptr;
  cb.ocrRecognise = nullptr;
  cb.ocrSetVariable = nullptr;
  cb.ocrText = nullptr;
  SayLine("?Tesseract not installed " + path + reason);
  return false;
}

// The part of the image that lies inside the field at the image's own
// depth, rows top to bottom: one bit per pixel, most significant first, a
// set bit white (as the host gives rows and the OCR engine takes them), or
// three bytes per pixel. The field was cut to the page by the host's
// rendering; passing the bits as they are keeps a large field at a
// thirty-second of what 32-bit pixels would take.
struct TPixels {
  int32_t width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0;
  std::vector<uint8_t> bytes;
};

TPixels FieldPixels(const HostCallbacks& t, HostHandle image, const HostRect& rect, int32_t depth,
                    const HostRect& field) {
  TPixels p;
  const int64_t imageWidth = t.HostGetImageWidth(image), imageHeight = t.HostGetImageHeight(image);
  // rect.left/top is the image's origin on the page; the field's right and
  // bottom bound what is read of a host that renders more than was asked.
  const int64_t x0 = std::clamp<int64_t>(int64_t{field.left} - rect.left, 0, imageWidth);
  const int64_t y0 = std::clamp<int64_t>(int64_t{field.top} - rect.top, 0, imageHeight);
  const int64_t x1 = std::clamp<int64_t>(int64_t{field.right} - rect.left, x0, imageWidth);
  const int64_t y1 = std::clamp<int64_t>(int64_t{field.bottom} - rect.top, y0, imageHeight);
  p.width = static_cast<int32_t>(x1 - x0);
  p.height = static_cast<int32_t>(y1 - y0);
  p.bitsPerPixel = depth == 1 ? 1 : 24;
  const size_t line = depth == 1 ? (static_cast<size_t>(p.width) + 7) / 8 : static_cast<size_t>(p.width) * 3;
  p.bytesPerLine = static_cast<int32_t>(line);
  p.bytes.assign(line * static_cast<size_t>(p.height), 0xFF);
  const size_t first = static_cast<size_t>(x0 >> 3), shift = static_cast<size_t>(x0 & 7);
  const size_t imageLine = (static_cast<size_t>(imageWidth) + 7) / 8;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = t.HostGetImageRow(image, static_cast<int32_t>(y + 1));
    if (!row) continue;  // white
    uint8_t* out = p.bytes.data() + line * static_cast<size_t>(y - y0);
    if (depth != 1) {
      std::memcpy(out, row + x0 * 3, line);
      continue;
    }
    // The field's bits moved to the start of the line; bits from beyond the
    // image's row stay white.
    for (size_t k = 0; k < line; ++k) {
      const size_t at = first + k;
      const unsigned high = at < imageLine ? row[at] : 0xFF;
      const unsigned low = at + 1 < imageLine ? row[at + 1] : 0xFF;
      out[k] = static_cast<uint8_t>(shift ? (high << shift | low >> (8 - shift)) : high);
    }
  }
  return p;
}

// The library's text trimmed and split at CR, LF or CR LF.
std::vector<std::string> TextLines(std::string_view whole) {
  const std::string_view text = TrimControls(whole);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The whole text of the engine's reading. The text buffer holds its first
// 4095 bytes; the library's own entry gives the rest. A library without it
// whose buffer came back full may have cut the text: that is said with
// where, and false returned, rather than a part taken for the whole.
bool WholeText(TCB& cb, void* engine, const std::vector<char>& buffer, std::string& text) {
  text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  if (cb.ocrText) {
    const size_t length = cb.ocrText(engine, nullptr, 0);
    if (length <= text.size()) return true;
    // No list element holds more; a field's text is far below it.
    if (length > kMaxTextLength) {
      SayLine("?OCR text of " + std::to_string(length) + " bytes is longer than a text may be");
      return false;
    }
    std::string whole(length + 1, '\0');
    whole.resize(std::min(length, cb.ocrText(engine, whole.data(), whole.size())));
    text = std::move(whole);
    return true;
  }
  // A cut never splits a character, so a full buffer ends within a
  // character's length of its end.
  if (text.size() + 4 < buffer.size()) return true;
  const size_t line = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  SayLine("?OCR text cut by the OCR library after " + std::to_string(text.size()) + " bytes, in line " +
          std::to_string(line));
  return false;
}

// ---- dot matrix -------------------------------------------------------------------

// The image's black pixels as rows of "*" and blanks, cropped to their
// bounding box; `left` is the box's first column. Empty when all is white.
// The box is found on the image's own bits first, so that only its rows
// are ever held one byte a pixel.
std::vector<std::string> DotRows(const HostCallbacks& t, HostHandle image, int32_t& left) {
  const int32_t width = t.HostGetImageWidth(image), height = t.HostGetImageHeight(image);
  std::vector<std::string> rows;
  left = 0;
  if (width <= 0 || height <= 0) return rows;
  const auto black = [](const uint8_t* row, int32_t x) { return !(row[x >> 3] & (0x80 >> (x & 7))); };
  int32_t top = -1, bottom = -1, right = -1;
  left = width;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = t.HostGetImageRow(image, y + 1);
    if (!row) continue;
    bool any = false;
    for (int32_t x = 0; x < width; ++x) {
      if (!black(row, x)) continue;  // a set bit is white
      left = std::min(left, x);
      right = std::max(right, x);
      any = true;
    }
    if (!any) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) {
    left = 0;
    return rows;
  }
  rows.reserve(static_cast<size_t>(bottom - top + 1));
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* row = t.HostGetImageRow(image, y + 1);
    std::string line(static_cast<size_t>(right - left + 1), ' ');
    if (row)
      for (int32_t x = left; x <= right; ++x)
        if (black(row, x)) line[static_cast<size_t>(x - left)] = '*';
    rows.push_back(std::move(line));
  }
  return rows;
}

}  // namespace

void BuiltinWriteTiff(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  HostRecord* host = RunningHost(w);
  if (!host || w.cb.hostKind != hkPlugin) return;
  const HostCallbacks& t = *host->Callbacks;
  HostRect field{};
  if (FindField(t, ArgText(w, 1), field) == 0) return;
  std::string file = WideToOs(TrimControls(ArgText(w, 2)));
  if (file.empty()) file = TempFileName(".tif");
  if (file.empty()) return;
  HostRect area{};
  THostImage image(t, FieldImage(t, field, kRenderImage, area));
  if (!image.Handle()) return;
  const ShortString name = Short(file);
  if (t.HostSaveImage(image.Handle(), &area, 0, &name) == 0) SetString(w, TText(OsToWide(ShortView(name))));
}

void BuiltinOcr(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 2, "OCR parameter 2 must be a LIST identifier")) return;
  SetNumber(w, -1);
  if (!Running(w)) return;
  const TOcrOptions options = OcrOptions(w);
  HostRecord* host = w.cb.host;
  if (!host) return;
  // From here the list holds the lines read and nothing else: options left
  // in it would be taken for text by whoever reads the list.
  SetListLines(w, 2, {});
  SetNumber(w, 0);
  TCB& cb = w.cb;
  if (!LoadOcrLibrary(cb, options.folder)) {
    SetNumber(w, kOcrFailed);
    return;
  }
  const HostCallbacks& t = *host->Callbacks;
  HostRect field{};
  if (FindField(t, ArgText(w, 1), field) == 0) return;
  HostRect rect{};
  THostImage image(t, FieldImage(t, field, kRenderImage, rect));
  if (!image.Handle()) return;
  const int32_t depth = t.HostGetImageDepth(image.Handle());
  if (depth != 1 && depth != 24) {
    image.Free();
    const std::string text = "?OCR color depth not supported " + std::to_string(depth);
    SayLine(text);
    RaiseError(cb, text);
    return;
  }
  TPixels pixels = FieldPixels(t, image.Handle(), rect, depth, field);
  image.Free();
  if (pixels.width <= 0 || pixels.height <= 0) return;

  const std::string dataFolder = options.folder + "tessdata";
  // The engine goes back to the library however the call ends.
  const std::unique_ptr<void, TOcrDestroy> engine(cb.ocrNew(dataFolder.c_str(), options.language.c_str()),
                                                  cb.ocrDestroy);
  if (!engine) {
    // Not a blank field: the language's data is missing or unusable.
    SayLine("?Tesseract cannot load language " + options.language + " from " + dataFolder);
    SetNumber(w, kOcrFailed);
    return;
  }
  if (!options.blacklist.empty())
    cb.ocrSetVariable(engine.get(), "tessedit_char_blacklist", options.blacklist.c_str());
  if (!options.whitelist.empty())
    cb.ocrSetVariable(engine.get(), "tessedit_char_whitelist", options.whitelist.c_str());
  std::vector<char> text(kOcrTextSize, 0);
  const bool recognised = cb.ocrRecognise(engine.get(), pixels.width, pixels.height, pixels.bitsPerPixel,
                                          pixels.bytesPerLine, pixels.bytes.data(), text.data());
  pixels.bytes = {};
  if (!recognised) return;
  std::string whole;
  if (!WholeText(cb, engine.get(), text, whole)) {
    SetNumber(w, kOcrFailed);
    return;
  }
  const std::vector<std::string> lines = TextLines(whole);
  SetListLines(w, 2, lines);
  SetNumber(w, static_cast<double>(lines.size()));
}

void BuiltinDotMatrix(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 3, "DOTMATRIX parameter 3 must be a LIST identifier")) return;
  SetKind(w, vkNumber);
  if (!Running(w)) return;
  HostRecord* host = w.cb.host;
  if (!host) {
    SetNumber(w, kNoField);
    return;
  }
  const HostCallbacks& t = *host->Callbacks;
  HostRect field{}, rect{};
  if (FindField(t, ArgText(w, 1), field) == 0) {
    SetNumber(w, kNoField);
    return;
  }
  THostImage image(t, FieldImage(t, field, kRenderDots, rect));
  if (!image.Handle()) {
    SetListLines(w, 3, {});
    SetNumber(w, 0);
    w.endsExpression = true;
    return;
  }
  // Memory that runs out is told, as every other failure is, and gives the
  // lines recognised so far; the other faults are told where they arise.
  std::vector<std::string> rows;
  const auto failed = [&](const std::exception& e, const std::vector<std::string>& output) {
    rows = {};
    if (dynamic_cast<const std::bad_alloc*>(&e)) SayLine("?DOTMATRIX out of memory");
    SetListLines(w, 3, output);
    SetNumber(w, kRecognitionFailed);
  };
  int32_t left = 0;
  PDotMatrixDatabase database;
  try {
    rows = DotRows(t, image.Handle(), left);
    image.Free();
    database = LoadGlyphBase(WideToOs(ArgText(w, 2)), SayLine);
  } catch (const std::exception& e) {
    failed(e, {});
    return;
  }
  if (!database) {
    SetNumber(w, kNoDatabase);
    w.endsExpression = true;
    return;
  }
  std::vector<std::string> output;
  try {
    const double result = RecogniseDots(rows, database, false, output, left, SayLine);
    SetListLines(w, 3, output);
    SetNumber(w, result);
  } catch (const std::exception& e) {
    failed(e, output);
  }
  FreeGlyphBase(database);
}
