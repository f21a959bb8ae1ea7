#include "plugins/symscan/exports/fieldsymbol.h"

#include <string>

#include "platform/codepage.h"
#include "plugins/symscan/fieldpixelgrid.h"
#include "plugins/symscan/qrreader.h"

namespace {

constexpr int32_t kRenderDpi = 600;
constexpr int32_t kRenderFlags = 0x1800;
constexpr int32_t kRenderFlagsInView = 0x5800;

// A host that renders no page gives the reader nothing to look at; the field
// must not keep a value that looks read.
constexpr std::string_view kQrNoPageImage = "QRCode READ ERROR - No page image";
// A text longer than a short string goes to the field through the host's
// field-text entry; a host without it could only be given a part, which
// would be taken for the whole.
constexpr std::string_view kQrTooLongForField =
    "QRCode READ ERROR - Text longer than the field value holds (255 bytes)";

// The rendered page is the host's: it is given back however the action ends.
class TRenderedPage {
 public:
  TRenderedPage(const HostCallbacks& t, HostHandle image) : t_(t), image_(image) {}
  ~TRenderedPage() {
    if (image_) t_.HostFreeImage(&image_);
  }
  TRenderedPage(const TRenderedPage&) = delete;
  TRenderedPage& operator=(const TRenderedPage&) = delete;
  HostHandle Handle() const { return image_; }
  void Free() {
    if (image_) t_.HostFreeImage(&image_);
  }

 private:
  const HostCallbacks& t_;
  HostHandle image_;
};

// Renders the page at 600 dpi within the field's rectangle (when the host can
// narrow its view), leaving the view as it was found.
HostHandle RenderFieldPage(const PluginInstanceHead& inst, const HostRect& field, int32_t& x,
                           int32_t& y) {
  const HostCallbacks& t = *inst.Callbacks;
  if (!HostHasViewRect(inst.Host))
    return t.HostRenderPageImage(0, kRenderDpi, kRenderFlags, &x, &y);
  HostRect saved{};
  const int32_t savedValue = t.HostGetViewRect(&saved);
  t.HostSetViewRect(&field, 0);
  const HostHandle image = t.HostRenderPageImage(0, kRenderDpi, kRenderFlagsInView, &x, &y);
  t.HostSetViewRect(&saved, savedValue);
  return image;
}

TPixelGrid FieldGrid(const HostCallbacks& t, HostHandle image, const HostRect& field, int32_t x,
                     int32_t y) {
  TPageImage page;
  page.width = t.HostGetImageWidth(image);
  page.height = t.HostGetImageHeight(image);
  page.row = [&t, image](int64_t row) {
    return t.HostGetImageRow(image, static_cast<int32_t>(row));
  };
  return FieldPixelGrid(page, field.left, field.top, field.right, field.bottom, x, y);
}

// The reader's outcome: empty `failure` and the decoded text, or the text
// for the status and the log.
void ReadGrid(const TPixelGrid& grid, const std::string& fieldName, std::string& failure,
              std::string& text) {
  int uncorrectable = 0, corrected = 0, version = 0;
  uint8_t mode = 0, level = 0;
  bool failed = false;
  try {
    DecodeSymbol(grid, uncorrectable, corrected, mode, level, version, failed, text);
  } catch (...) {
    failure = kQrNotFound;
    return;
  }
  // Uncorrectable blocks win over whatever the decoding of their data found.
  if (uncorrectable > 0)
    failure = "?QRCODE -" + fieldName + " too many errors";
  else if (failed)
    failure = text.empty() ? std::string(kQrNotFound) : text;
}

void StoreValue(const HostCallbacks& t, const ShortString& name, std::string_view value) {
  const ShortString v = MakeShort(CutShort(value));
  t.HostSetFieldValue(0, &name, &v);
}

// The field becomes "?" and the reason goes to the status text and the log.
void Fail(const PluginInstanceHead& inst, const ShortString& name, std::string_view reason,
          ShortString* status, int32_t statusCapacity) {
  StoreValue(*inst.Callbacks, name, "?");
  ShortString report = MakeShort("");
  if (status) {
    SetShort(*status, CutShort(reason, static_cast<uint8_t>(statusCapacity)));
    report = *status;
  } else {
    SetShort(report, CutShort(reason));
  }
  inst.Callbacks->HostReportMessage(inst.Host, 0, &report);
}

}  // namespace

void ReadFieldSymbol(const PluginInstanceHead& inst, const HostRect& field, ShortString* status,
                     int32_t statusCapacity) {
  if (!inst.Callbacks) return;
  const HostCallbacks& t = *inst.Callbacks;
  int32_t x = 0, y = 0;
  TRenderedPage page(t, RenderFieldPage(inst, field, x, y));

  ShortString name{};
  if (!page.Handle()) {
    t.HostGetObjectName(inst.ObjectHandle, &name);
    Fail(inst, name, kQrNoPageImage, status, statusCapacity);
    return;
  }
  const TPixelGrid grid = FieldGrid(t, page.Handle(), field, x, y);
  page.Free();

  t.HostGetObjectName(inst.ObjectHandle, &name);
  std::string failure, text;
  ReadGrid(grid, ShortText(name), failure, text);
  if (!failure.empty()) {
    Fail(inst, name, failure, status, statusCapacity);
    return;
  }
  // Byte data is 8-bit text of whoever made the symbol: UTF-8 stays, anything
  // else (Latin-1 or Windows-1252 from older encoders) is read as Windows-1252,
  // so the field value is always UTF-8.
  const std::u16string wide = AnsiToWide(text);
  const std::string value = WideToAnsi(wide);
  if (value.size() <= kMaxShortString) {
    StoreValue(t, name, value);
  } else if (HostTakesFieldText(t)) {
    // A symbol holds at most 2953 bytes: the length always fits.
    t.HostSetFieldText(0, &name, wide.data(), static_cast<int32_t>(wide.size()));
  } else {
    Fail(inst, name, kQrTooLongForField, status, statusCapacity);
  }
}
