#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// From this size on (the heap's own first threshold) a block is a mapping of
// its own: the heap's realloc would copy it whenever its neighbour is taken,
// and once large blocks have been freed the heap raises that threshold and
// keeps even large blocks itself.
constexpr size_t kMappedFrom = size_t{128} << 10;

bool Mapped(size_t bytes) {
  return bytes >= kMappedFrom;
}

size_t MappingLength(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* SysGrowBlock(void* block, size_t oldBytes, size_t newBytes) {
  if (!Mapped(newBytes)) return std::realloc(block, newBytes);
  const size_t length = MappingLength(newBytes);
  void* moved;
  if (block != nullptr && Mapped(oldBytes)) {
    moved = mremap(block, MappingLength(oldBytes), length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
  } else {
    moved = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED) return nullptr;
    if (oldBytes > 0) std::memcpy(moved, block, oldBytes);
    std::free(block);
  }
  return moved;
}

void SysFreeBlock(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (Mapped(bytes))
    munmap(block, MappingLength(bytes));
  else
    std::free(block);
}
