// The stand-in host's resource files decoded as the host decodes them: image
// frames through Qt's readers, PDF pages through Poppler, each page cut to a
// small area. No host is built and no page is rendered around them, so the
// decoders see one to two thousand inputs a second (fuzz_resource covers the host's
// drawing of them). The input is laid out as fuzz_resource's and shares its
// seeds: the first byte chooses the page (1 to 4) and the scale, the rest
// is the file.
#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QByteArray>
#include <QRect>
#include <QtGlobal>

#include "fuzz/keeppoppler.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/resourcefile.h"

// fontconfig, which PDF pages reach for their fonts, loses a few bytes
// parsing its configuration once per process; its frames carry no frame
// pointers, so only the module names it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Poppler and Qt's image readers allocate and free for every object they
// parse, and with the sanitizer's defaults (a 256 MB quarantine, 30 frames
// recorded per allocation) that bookkeeping costs more than the decoding:
// freed memory is never reused while hot, so every input faults in fresh
// pages. A smaller quarantine still holds what one input frees, and ten
// frames still tell where a block was made. ASAN_OPTIONS overrides both.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:malloc_context_size=10"; }

namespace {

// A page whose font is not in the file would be drawn with a system font
// that Poppler reads and parses anew for every render, which costs more than
// the rest of the page: with no fonts configured, only the fonts the file
// embeds (the part of it a user hands in) are parsed and drawn.
void NoSystemFonts() {
  FcConfig* none = FcConfigCreate();
  if (none == nullptr || !FcConfigSetCurrent(none)) std::abort();
  FcConfigDestroy(none);  // the current configuration keeps its own reference
}

// A damaged file makes the readers warn on standard error for each input,
// which costs a write apiece and buries the fuzzer's own report.
void QuietWarnings(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host's allocation limit for images holds here too.
  static const bool ready =
      (NoSystemFonts(), qInstallMessageHandler(QuietWarnings), EnsureGuiApplication(), KeepPopplerReady(), true);
  (void)ready;
  if (size < 1) return 0;
  const int page = 1 + (data[0] & 3);
  const float scale = 0.01f + 0.02f * static_cast<float>(data[0] >> 2 & 15);
  std::unique_ptr<LumetaResource> resource =
      LumetaResource::FromBytes(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
  if (!resource) return 0;
  resource->Prepare();
  const QRect area(0, 0, 64, 64);
  // One page drawn per input: the page asked for, or the first when the file
  // has no such page (a second render of a page would only repeat the work).
  for (const int p : {page, 1}) {
    LumetaResource::Placed placed;
    if (!resource->DrawPage(p, -8, -8, scale, scale, area, placed)) continue;
    // A PDF page is rendered only inside the area asked for.
    const QImage rendered = placed.pdf ? placed.pdf->Image() : QImage();
    if (resource->IsPdf() && (rendered.width() > area.width() || rendered.height() > area.height())) std::abort();
    break;
  }
  return 0;
}
