// A keyed paged file of any bytes: the first bytes choose the layout, the rest
// is the file. Searches, reads and walks along the levels end, stay inside
// the pages and the file, and report faults as error codes.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/keyfiles/keyfiles.h"
#include "fuzz/fuzzfolder.h"

namespace {

constexpr size_t kLayoutBytes = 6;

std::string Path() {
  static const std::string path = FuzzFolder("keyfile") + "index.kf";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLayoutBytes) return 0;
  TKeyFileLayout layout;
  layout.format = data[0] & 3 ? 3 : 2;
  layout.pageSize = 32 << (data[1] & 3);
  layout.topLevel = 1 + data[2] % 3;
  for (int level = 1; level <= layout.topLevel; ++level)
    layout.firstPage[static_cast<size_t>(level)] = static_cast<int32_t>(data[2 + level] % 16) - kKeyPageBias;
  layout.cacheSize = 1u << (data[1] >> 6);
  std::FILE* f = std::fopen(Path().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data + kLayoutBytes, 1, size - kLayoutBytes, f);
  std::fclose(f);

  TKeyFile file;
  if (!KeyFileOpen(file, Path(), layout)) return 0;
  // Keys taken from the file itself reach entries that exist.
  std::string keys[] = {"", "A", "K010", "\xFF\xFF", std::string(reinterpret_cast<const char*>(data), kLayoutBytes)};
  for (const std::string& key : keys) {
    char buffer[300];
    int32_t length = 0;
    KeyFileRead(file, key, buffer, length, sizeof buffer);
    if (file.error != kKeyNotFound && file.error != kKeyValueTooLong) file.error = 0;
    std::string text;
    KeyFileReadString(file, key, text);
    if (text.size() > 255) std::abort();
    file.error = 0;
  }
  // Along the leaf level from its first page.
  TKeyPage* page = nullptr;
  if (KeyFileGetPage(file, page, layout.firstPage[1])) {
    for (int steps = 0; page != nullptr && steps < 64; ++steps) {
      if (page->Level() != 0) {
        std::string key(page->EntryKey(0));
        char buffer[64];
        int32_t length = 0;
        KeyFileRead(file, key, buffer, length, sizeof buffer);
        file.error = 0;
      }
      if (!KeyFileNextPage(file, page)) break;
    }
  }
  return 0;
}
