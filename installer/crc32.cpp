#include "crc32.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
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

// Fetched from the system 64 KiB at a time: a call per 256 bytes made the
// check of a large deliverable cost more than its extraction. read(buffer,
// count) gives the bytes got, or -1 on an error.
template <typename TRead>
bool Crc32Of(TRead read, uint32_t& crc) {
  uint32_t v = 0xFFFFFFFFu;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    int64_t got = read(buffer.data(), buffer.size());
    if (got < 0) return false;
    for (int64_t i = 0; i < got; ++i) v = UpdateCrc32(buffer[static_cast<size_t>(i)], v);
    if (got < static_cast<int64_t>(buffer.size())) break;
  }
  crc = ~v;
  return true;
}

}  // namespace

uint32_t UpdateCrc32(uint8_t b, uint32_t v) {
  return kTable[(b ^ v) & 0xFF] ^ (v >> 8);
}

uint32_t FileCrc32(std::string_view path) {
  SysHandle h = SysOpenFile(path, SysAccess::kRead, SysCreation::kOpenExisting);
  if (h == kNoHandle) return 0;
  uint32_t crc = 0;
  // A read error ends the check with what was read so far.
  Crc32Of(
      [&](uint8_t* data, size_t count) -> int64_t {
        uint32_t got = 0;
        return SysReadFile(h, data, static_cast<uint32_t>(count), got) ? got : 0;
      },
      crc);
  SysCloseFile(h);
  return crc;
}

bool DescriptorCrc32(int fd, uint32_t& crc) {
  off_t at = 0;
  return Crc32Of(
      [&](uint8_t* data, size_t count) -> int64_t {
        ssize_t got;
        do {
          got = pread(fd, data, count, at);
        } while (got < 0 && errno == EINTR);
        if (got > 0) at += got;
        return got;
      },
      crc);
}
