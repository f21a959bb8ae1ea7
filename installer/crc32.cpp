#include "crc32.h"

#include <array>
#include <vector>

#include "platform/fileapi.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u);

}  // namespace

uint32_t UpdateCrc32(uint8_t b, uint32_t v) {
  return kTable[(b ^ v) & 0xFF] ^ (v >> 8);
}

uint32_t FileCrc32(std::string_view path) {
  SysHandle h = SysOpenFile(path, SysAccess::kRead, SysCreation::kOpenExisting);
  if (h == kNoHandle) return 0;
  uint32_t v = 0xFFFFFFFFu;
  // Fetched from the system 64 KiB at a time: a call per 256 bytes made the
  // check of a large deliverable cost more than its extraction.
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    uint32_t got = 0;
    if (!SysReadFile(h, buffer.data(), static_cast<uint32_t>(buffer.size()), got)) break;
    for (uint32_t i = 0; i < got; ++i) v = UpdateCrc32(buffer[i], v);
    if (got < buffer.size()) break;
  }
  SysCloseFile(h);
  return ~v;
}
