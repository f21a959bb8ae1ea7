// A small input filter for the host tests: reads its document through the
// host, wants "// CORVELIN QV3 CONTROL" as the first line and a page count as
// the second, and draws one line per page, then stops. Its output lines name
// the input file and the parameter text.
#include <cstdint>
#include <string>

#include "common/host/hostcallbacks.h"
#include "common/host/inputfilter.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int pagesWanted = 0;
int pagesMade = 0;
}  // namespace

EXPORT int32_t CORVELIN_LMIN_INIT() { return kFilterIdentification; }

EXPORT int32_t CORVELIN_LMIN_TEXTFILES(TextChannel** input, TextChannel** output) {
  *input = StandardInputChannel();
  *output = StandardOutputChannel();
  return 0;
}

EXPORT int32_t CORVELIN_LMIN_OPEN(HostRecord* host, const ShortString* parameters) {
  if (!HostHasInputFilters(host)) return kFilterNoCapability;
  std::string text;
  uint8_t chunk[7];  // small, so the position argument matters
  for (uint16_t got; (got = host->Callbacks->HostReadInput(host, chunk, static_cast<int32_t>(text.size()), 7)) > 0;)
    text.append(reinterpret_cast<char*>(chunk), got);
  const size_t eol = text.find('\n');
  if (text.substr(0, eol) != "// CORVELIN QV3 CONTROL") return kFilterNotControlFile;
  pagesWanted = std::stoi(text.substr(eol + 1));
  pagesMade = 0;
  const ShortString key = MakeShort("{_ifilename}");
  ShortString name{};
  host->Callbacks->HostGetFieldValue(&key, &name);
  WriteStandardLine("file " + ShortText(name) + " param " + ShortText(*parameters));
  return kFilterOpened;
}

EXPORT int32_t CORVELIN_LMIN_NEXTPAGE(HostRecord* host) {
  if (pagesMade == pagesWanted) return kFilterStop;
  ++pagesMade;
  host->Callbacks->HostSetPenWidth(host, 10);
  host->Callbacks->HostDrawLine(host, 0, 100 * pagesMade, 5100, 100 * pagesMade);
  return kFilterPageMade;
}

EXPORT int32_t CORVELIN_LMIN_CLOSE(HostRecord*) {
  WriteStandardLine("closed");
  return 0;
}
