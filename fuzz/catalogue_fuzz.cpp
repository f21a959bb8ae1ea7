// A message catalogue of any bytes, looked up through the catalogue's
// translation: whatever the file holds, a lookup ends, reads nothing outside
// the file and gives a text of at most 255 bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/catalogue/catalogue.h"
#include "fuzz/fuzzfolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setenv("CVLANG", "49,33", 1);
  CatalogueFolder = [] { return FuzzFolder("catalogue"); };
  const std::string path = FuzzFolder("catalogue") + "CORVELIN.MSG";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ResetMessageCatalogue();
  SetHostCatalogueName("NOHOST");
  for (const char* text : {"E12", "*** Line: @I Column: @I", "K10", "^KEY", "E12", ""}) {
    const std::string t = TranslateCatalogueText(text);
    if (t.size() > 255) std::abort();
  }
  std::string line;
  FormatCatalogueMessage("*** Line: @I Column: @I", NewIntArg(3, NewLastIntArg(4)), line);
  if (line.size() > 255) std::abort();
  return 0;
}
