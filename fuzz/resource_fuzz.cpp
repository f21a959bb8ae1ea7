// The stand-in host's resource files over damaged bytes: an image or PDF file
// that does not open fails the open, a page that cannot be drawn fails the
// draw; nothing crashes, hangs or is left behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzzfolder.h"
#include "fuzz/keeppoppler.h"
#include "standins/lumeta/host.h"

// fontconfig, which PDF pages reach for their fonts, loses a few bytes
// parsing its configuration once per process; its frames carry no frame
// pointers, so only the module names it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (KeepPopplerReady(), true);
  (void)ready;
  if (size < 1) return 0;
  // The first byte chooses the page (1 to 4) and the scale; the rest is the file.
  const int page = 1 + (data[0] & 3);
  const float scale = 0.05f + 0.15f * static_cast<float>(data[0] >> 2 & 15);
  static const std::string file = FuzzFolder("resource") + "file";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                 static_cast<std::streamsize>(size - 1));
  LumetaDocument doc;
  doc.pages.push_back({600, 600, ""});  // a small page: what is drawn stays small
  LumetaHost host(std::move(doc));
  host.SetEcho(false);
  HostRecord* rec = host.Record();
  HostCallbacks* t = host.Callbacks();
  HostHandle handle = 12345;
  const ShortString name = MakeShort(file), empty = MakeShort("");
  if (t->HostOpenResource(rec, &handle, &name, &empty) != 0) {
    if (handle != 0) std::abort();  // a failed open hands out no handle
    return 0;
  }
  t->HostPrepareResourcePdf(rec, handle);
  const HostRect none{0, 0, 0, 0}, clip{50, 50, 400, 300};
  t->HostDrawResourcePage(rec, handle, page, -100, 20, scale, scale, &none, 0, 1);
  t->HostDrawResourcePage(rec, handle, 1, 10, 10, scale, 2 * scale, &clip, 0, 1);
  host.RenderPage(0);
  t->HostReleaseResource(rec, handle);
  // A released handle is unknown: drawing it fails.
  if (t->HostDrawResourcePage(rec, handle, 1, 0, 0, 1, 1, &none, 0, 1) == 0) std::abort();
  return 0;
}
