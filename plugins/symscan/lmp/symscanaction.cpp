/*
 * Reads a QR code from the part of the rendered page under a field and stores the decoded text as
 * the field's value. FieldGrid renders the page and turns the field's rectangle into the reader's
 * pixel grid. ReadFieldSymbol decodes that grid; on failure it sets the field to "?" and sends the
 * reason to the status text and the host's log.
 */
#include "plugins/symscan/lmp/symscanaction.h"

#include <string>

#include "platform/codepage.h"
#include "plugins/symscan/symgrid.h"
#include "plugins/symscan/uqrread.h"

namespace {

constexpr int32_t kPageDpi = 600;
constexpr int32_t kRenderFieldView = 0x5800;
constexpr int32_t kRenderPage = 0x1800;

void SetStatus(ShortString* status, int32_t capacity, std::string_view text) {
  if (status) SetShort(*status, CutShort(text, static_cast<uint8_t>(capacity)));
}

// The page at 600 dpi under the field (the field made the view while the
// host renders, when it can), as the pixel grid the reader takes. False when
// the host renders no image.
bool FieldGrid(const PluginInstanceHead& inst, const HostRect& field, TStructure& grid) {
  HostCallbacks& t = *inst.Callbacks;
  const bool view = HostHasViewRect(inst.Host);
  HostRect keptView{};
  int32_t keptValue = 0;
  if (view) {
    keptValue = t.HostGetViewRect(&keptView);
    t.HostSetViewRect(&field, 0);
  }
  int32_t xOrigin = 0, yOrigin = 0;
  HostHandle image = t.HostRenderPageImage(0, kPageDpi, view ? kRenderFieldView : kRenderPage, &xOrigin, &yOrigin);
  // The view is put back before the image is checked, so a failed render still leaves the host's
  // view as it was found.
  if (view) t.HostSetViewRect(&keptView, keptValue);
  if (image == 0) return false;
  TPageImage page;
  page.width = t.HostGetImageWidth(image);
  page.height = t.HostGetImageHeight(image);
  // The callback is used only inside FieldPixelGrid below, before the image is freed.
  page.row = [&t, image](int64_t row) { return t.HostGetImageRow(image, static_cast<int32_t>(row)); };
  grid = FieldPixelGrid(page, field.left, field.top, field.right, field.bottom, xOrigin, yOrigin);
  t.HostFreeImage(&image);
  return true;
}

}  // namespace

void ReadFieldSymbol(const PluginInstanceHead& inst, const HostRect& field, ShortString* status,
                     int32_t statusCapacity) {
  if (!inst.Callbacks) return;
  HostCallbacks& t = *inst.Callbacks;
  TStructure grid;
  // When the host renders no image, the field value and the status are left untouched.
  if (!FieldGrid(inst, field, grid)) return;
  ShortString name{};
  t.HostGetObjectName(inst.ObjectHandle, &name);

  std::string failure;
  std::string text;
  try {
    int uncorrectable = 0, corrected = 0, version = 0;
    uint8_t mode = 0, level = 0;
    bool failed = false;
    DecodeSymbol(grid, uncorrectable, corrected, mode, level, version, failed, text);
    // Uncorrectable blocks win over the failed flag. A failed decode that produced text reports
    // that text; one with empty text reports kQrNotFound.
    if (uncorrectable > 0) failure = "?QRCODE -" + ShortText(name) + " too many errors";
    else if (failed) failure = text.empty() ? std::string(kQrNotFound) : text;
  } catch (...) {
    failure = kQrNotFound;
  }
  if (!failure.empty()) {
    SetStatus(status, statusCapacity, failure);
    const ShortString unknown = MakeShort("?");
    t.HostSetFieldValue(0, &name, &unknown);
    // With a status buffer, the log gets the same capacity-cut text; without one, it gets the
    // failure cut to a short string.
    const ShortString report = status ? *status : MakeShort(CutShort(failure));
    t.HostReportMessage(inst.Host, 0, &report);
    return;
  }
  const ShortString value = MakeShort(CutShort(text));
  t.HostSetFieldValue(0, &name, &value);
}
