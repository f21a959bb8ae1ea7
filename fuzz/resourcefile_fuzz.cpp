// The stand-in host's resource files decoded as the host decodes them: image
// frames through Qt's readers, PDF pages through Poppler, each page cut to a
// small area. No host is built and no page is rendered around them, so the
// decoders see thousands of inputs a second (fuzz_resource covers the host's
// drawing of them). The input is laid out as fuzz_resource's and shares its
// seeds: the first byte chooses the page (1 to 4) and the scale, the rest
// is the file.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QByteArray>
#include <QRect>

#include "fuzz/keeppoppler.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/resourcefile.h"

// fontconfig, which PDF pages reach for their fonts, loses a few bytes
// parsing its configuration once per process; its frames carry no frame
// pointers, so only the module names it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host's allocation limit for images holds here too.
  static const bool ready = (EnsureGuiApplication(), KeepPopplerReady(), true);
  (void)ready;
  if (size < 1) return 0;
  const int page = 1 + (data[0] & 3);
  const float scale = 0.01f + 0.02f * static_cast<float>(data[0] >> 2 & 15);
  std::unique_ptr<LumetaResource> resource =
      LumetaResource::FromBytes(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
  if (!resource) return 0;
  resource->Prepare();
  const QRect area(0, 0, 64, 64);
  for (const int p : {page, 1}) {
    LumetaResource::Placed placed;
    if (!resource->DrawPage(p, -8, -8, scale, scale, area, placed)) continue;
    // A PDF page is rendered only inside the area asked for.
    if (resource->IsPdf() && (placed.image.width() > area.width() || placed.image.height() > area.height()))
      std::abort();
  }
  return 0;
}
