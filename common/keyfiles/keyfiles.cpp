/*
 * Reads a read-only paged key file: sorted entries in fixed-size pages linked into levels, where
 * an upper-level value starts with a child page number. KeyFileOpen fixes the layout and a
 * power-of-two page cache; KeyFileGetPage loads and checks pages into it, KeyFileSearch descends
 * to an entry, and KeyFileRead copies its value, inline or from extents. After the first failure
 * f.error stays set and blocks later calls until a new open, except that a search clears not-found
 * and too-long.
 */
#include "common/keyfiles/keyfiles.h"

#include <algorithm>
#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Widened to 64 bits so the sum, and the later multiplication by the page size, cannot overflow.
int64_t PageIndex(int32_t stored) { return static_cast<int64_t>(stored) + kKeyPageBias; }

// Only the first failure is recorded, and later ones keep its code, page and offset. It always
// returns false, so callers can return it directly.
bool Fail(TKeyFile& f, int32_t code, int32_t page = kNoKeyPage, int32_t offset = -1) {
  if (f.error == 0) {
    f.error = code;
    f.errorPage = page;
    f.errorOffset = offset;
  }
  return false;
}

// Byte strings, shorter first on a common prefix.
int CompareKeys(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // memcmp is skipped when a side is empty, since its data may be null. Example: "ab" against
  // "abc" matches on two bytes and is lower by length.
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool HasEntries(const TKeyPage& p) { return p.Level() != 0; }

// The first entry whose key is not below the key; the offset just past the
// last entry when there is none.
int32_t FindEntry(const TKeyPage& p, std::string_view key, bool& found) {
  found = false;
  if (!HasEntries(p)) return 0;
  const int32_t last = p.Last();
  int32_t o = 0;
  while (true) {
    const int c = CompareKeys(p.EntryKey(o), key);
    if (c >= 0) {
      found = c == 0;
      return o;
    }
    // The walk follows entry lengths from offset 0, which KeyFileCheckPage has proved land on
    // Last(). Example: entries at 0 (length 10) and 10 (length 12) with a key above both give 22.
    if (o >= last) return o + p.EntryLength(o);
    o += p.EntryLength(o);
  }
}

// Moves along the level while the key lies before the page's first key or
// after its last, at most as many steps as the file has pages.
bool MoveWithinLevel(TKeyFile& f, TKeyPage*& p, std::string_view key) {
  // The step limit stops a cycle of links from looping forever, and an empty page ends the walk at
  // once.
  for (int32_t steps = 0; steps < f.pageCount && HasEntries(*p); ++steps) {
    if (CompareKeys(key, p->EntryKey(0)) < 0 && p->Previous() != kNoKeyPage) {
      if (!KeyFilePrevPage(f, p)) return false;
    } else if (CompareKeys(key, p->EntryKey(p->Last())) > 0 && p->Next() != kNoKeyPage) {
      // A copy is passed because KeyFileNextPage clears its argument when there is no next page.
      // Its false counts as failure only if it set an error.
      TKeyPage* next = p;
      if (!KeyFileNextPage(f, next)) return f.error == 0;
      p = next;
    } else {
      break;
    }
  }
  return true;
}

}  // namespace

uint16_t TKeyPage::Magic() const { return Le16(bytes.data()); }
int32_t TKeyPage::Last() const { return Le16(bytes.data() + 2); }
int32_t TKeyPage::Previous() const { return Le32(bytes.data() + 4); }
int32_t TKeyPage::Next() const { return Le32(bytes.data() + 8); }
int32_t TKeyPage::Self() const { return Le32(bytes.data() + 12); }

// Read as signed 16 bits, so a length with the top bit set comes out negative and fails the page
// check.
int32_t TKeyPage::EntryLength(int32_t o) const {
  return static_cast<int16_t>(Le16(bytes.data() + kKeyPageHead + o));
}

std::string_view TKeyPage::EntryKey(int32_t o) const {
  // An entry is a 2-byte length, a 1-byte key length, the key, then the value; the length covers
  // all of it.
  const auto* at = reinterpret_cast<const char*>(bytes.data() + kKeyPageHead + o + 2);
  return {at + 1, static_cast<uint8_t>(at[0])};
}

std::string_view TKeyPage::EntryValue(int32_t o) const {
  const std::string_view key = EntryKey(o);
  const size_t used = 3 + key.size();
  const auto* at = reinterpret_cast<const char*>(bytes.data() + kKeyPageHead + o + used);
  return {at, static_cast<size_t>(EntryLength(o)) - used};
}

TKeyFile::~TKeyFile() { KeyFileClose(*this); }

bool KeyFileOpen(TKeyFile& f, std::string_view path, const TKeyFileLayout& layout) {
  KeyFileClose(f);
  f.error = 0;
  f.errorPage = kNoKeyPage;
  f.errorOffset = -1;
  if (layout.pageSize < kMinKeyPageSize || layout.pageSize > kMaxKeyPageSize || layout.topLevel < 1 ||
      layout.topLevel > kMaxKeyLevels)
    return Fail(f, kKeyBadEntry);
  if (!OpenHandle(f.handle, "", path, kModeRead)) {
    f.handle = 0;
    return Fail(f, FileErrorCode);
  }
  const int64_t size = FileHandleSize(f.handle);
  f.format = layout.format;
  f.pageSize = layout.pageSize;
  f.usable = layout.pageSize - kKeyPageHead;
  f.pageCount = static_cast<int32_t>(std::min<int64_t>(size < 0 ? 0 : size / layout.pageSize, INT32_MAX / 2));
  f.topLevel = layout.topLevel;
  f.currentLevel = 1;
  f.firstPage = layout.firstPage;
  // At least two buffers: the page being left is held while its neighbour
  // is fetched, so another buffer must be free to take it.
  uint32_t slots = 2;
  while (slots < layout.cacheSize && slots < (1u << 16)) slots <<= 1;
  f.cache.clear();
  f.cache.resize(slots);
  f.mask = slots - 1;
  f.mode = kKeyModeRead | kKeyModeReadOnly;
  return true;
}

void KeyFileClose(TKeyFile& f) {
  // A second close finds handle 0. Clearing the cache frees every page buffer, so any page pointer
  // handed out earlier is left dangling.
  if (f.handle != 0) CloseFileHandle(f.handle);
  f.handle = 0;
  f.mode = 0;
  f.cache.clear();
}

bool KeyFileCheckPage(TKeyFile& f, TKeyPage& p) {
  const int32_t self = p.Self();
  if (p.Magic() != kKeyPageMagic) return Fail(f, kKeyBadMagic, self);
  const auto outside = [&](int32_t link) {
    const int64_t index = PageIndex(link);
    return index < 0 || index > static_cast<int64_t>(f.pageCount) + 20;
  };
  if (p.Previous() != kNoKeyPage && outside(p.Previous())) return Fail(f, kKeyBadPrevious, self);
  if (p.Next() != kNoKeyPage && outside(p.Next())) return Fail(f, kKeyBadNext, self);
  if (outside(self)) return Fail(f, kKeyBadSelf, self);
  if (!HasEntries(p)) return true;
  const int32_t last = p.Last();
  if (last > f.usable - 3) return Fail(f, kKeyBadLast, self, last);
  // The chain of entry lengths must land exactly on the last entry, and
  // every entry must hold its key and lie inside the page.
  for (int32_t o = 0;;) {
    // Each entry is at least 3 bytes, so o grows on every turn and the loop ends. Example: with
    // last 10, a first length of 12 jumps o to 12, past last, and the page fails.
    if (o > last || o + 3 > f.usable) return Fail(f, kKeyBadEntry, self, o);
    const int32_t length = p.EntryLength(o);
    const int32_t keyLength = p.bytes[static_cast<size_t>(kKeyPageHead + o + 2)];
    if (length < keyLength + 3 || o + length > f.usable) return Fail(f, kKeyBadEntry, self, o);
    if (o == last) return true;
    o += length;
  }
}

bool KeyFileGetPage(TKeyFile& f, TKeyPage*& page, int32_t stored) {
  page = nullptr;
  if ((f.mode & kKeyModeRead) == 0) return Fail(f, kKeyNotOpen);
  if (f.error != 0) return false;
  const uint32_t start = static_cast<uint32_t>(stored) & f.mask;
  int64_t freeSlot = -1, replaceSlot = -1;
  // Probing starts at the page number's own slot and wraps through all slots. It stops at a cached
  // copy; otherwise it remembers the first free slot and the last unheld one. Example: mask 7 and
  // page 13 probe 5, 6, 7, then 0 to 4.
  for (uint32_t k = 0; k <= f.mask; ++k) {
    const uint32_t slot = (start + k) & f.mask;
    TKeyPage* p = f.cache[slot].get();
    if (p == nullptr || p->number == kNoKeyPage) {
      if (freeSlot < 0) freeSlot = slot;
      continue;
    }
    if (p->number == stored) {
      // A cached page must belong to the level being walked, which KeyFileSearch keeps in
      // currentLevel.
      if (p->Level() != f.currentLevel) return Fail(f, kKeyWrongLevel, stored);
      page = p;
      return true;
    }
    if ((p->State() & kKeyPageHeld) == 0) replaceSlot = slot;
  }
  const int64_t slot = freeSlot >= 0 ? freeSlot : replaceSlot;
  if (slot < 0) return Fail(f, kKeyWriteReadOnly, stored);
  std::unique_ptr<TKeyPage>& buffer = f.cache[static_cast<size_t>(slot)];
  // Nothing is ever changed here, so a replaced page needs no writing back.
  if (buffer && buffer->number != kNoKeyPage && (buffer->State() & kKeyPageChanged) != 0)
    return Fail(f, kKeyWriteReadOnly, buffer->number);
  if (!buffer) buffer = std::make_unique<TKeyPage>();
  // Marked free before reading, so a failed read leaves an empty slot rather than a half-read page
  // under an old number.
  buffer->number = kNoKeyPage;
  buffer->bytes.assign(static_cast<size_t>(f.pageSize), 0);
  const int64_t index = PageIndex(stored);
  if (index < 0 || index > f.pageCount) return Fail(f, kKeyPageOutOfRange, stored);
  if (!SeekHandle(f.handle, index * f.pageSize)) return Fail(f, FileErrorCode, stored);
  uint16_t got = 0;
  if (!ReadHandle(f.handle, buffer->bytes.data(), static_cast<uint16_t>(f.pageSize), got))
    return Fail(f, FileErrorCode, stored);
  if (got < f.pageSize) return Fail(f, kKeyShortPage, stored);
  buffer->State() = 0;  // the state is kept in memory only
  // number is set only after this check and KeyFileCheckPage pass, so the slot stays free on any
  // failure.
  if (buffer->Self() != stored) return Fail(f, kKeyWrongPage, stored);
  if (!KeyFileCheckPage(f, *buffer)) return false;
  buffer->number = stored;
  page = buffer.get();
  return true;
}

bool KeyFileNextPage(TKeyFile& f, TKeyPage*& page) {
  TKeyPage* current = page;
  const int32_t next = current->Next();
  // A missing next page is no error: page becomes null and f.error is left untouched.
  if (next == kNoKeyPage) {
    page = nullptr;
    return false;
  }
  current->State() |= kKeyPageHeld;  // not replaced while its neighbour is fetched
  TKeyPage* neighbour = nullptr;
  const bool ok = KeyFileGetPage(f, neighbour, next);
  current->State() &= static_cast<uint8_t>(~kKeyPageHeld);
  if (!ok) return false;
  if (neighbour->Previous() != current->number) return Fail(f, kKeyBadPrevious, next);
  page = neighbour;
  return true;
}

bool KeyFilePrevPage(TKeyFile& f, TKeyPage*& page) {
  TKeyPage* current = page;
  const int32_t previous = current->Previous();
  // Unlike the next direction, a missing previous page is an error, and page keeps its value.
  if (previous == kNoKeyPage) return Fail(f, kKeyBadPrevious, current->number);
  current->State() |= kKeyPageHeld;
  TKeyPage* neighbour = nullptr;
  const bool ok = KeyFileGetPage(f, neighbour, previous);
  current->State() &= static_cast<uint8_t>(~kKeyPageHeld);
  if (!ok) return false;
  if (neighbour->Next() != current->number) return Fail(f, kKeyBadNext, previous);
  page = neighbour;
  return true;
}

bool KeyFileSearch(TKeyFile& f, std::string_view key, TKeyPage*& page, int32_t& offset) {
  page = nullptr;
  offset = 0;
  if ((f.mode & kKeyModeRead) == 0) return Fail(f, kKeyNotOpen);
  // A miss or a cut value from an earlier read does not block this search; any other error does.
  if (f.error == kKeyNotFound || f.error == kKeyValueTooLong) f.error = 0;
  if (f.error != 0) return false;
  const int target = f.currentLevel;
  TKeyPage* p = nullptr;
  // A cached page of the level that holds the key, or the level's last page.
  for (const auto& slot : f.cache) {
    TKeyPage* c = slot.get();
    if (c == nullptr || c->number == kNoKeyPage || c->Level() != target || !HasEntries(*c)) continue;
    // A page found here may still be off by some pages; MoveWithinLevel below moves it to the
    // right one.
    if ((CompareKeys(c->EntryKey(0), key) <= 0 && CompareKeys(c->EntryKey(c->Last()), key) >= 0) ||
        c->Next() == kNoKeyPage) {
      p = c;
      break;
    }
  }
  if (p == nullptr) {
    if (f.topLevel < target) return Fail(f, kKeyWrongLevel);
    int32_t stored = f.firstPage[static_cast<size_t>(f.topLevel)];
    for (int level = f.topLevel;; --level) {
      // currentLevel follows the descent so that KeyFileGetPage's level check matches each page;
      // it is set back to target afterwards.
      f.currentLevel = level;
      const bool ok = KeyFileGetPage(f, p, stored) && MoveWithinLevel(f, p, key);
      if (!ok || level == target) break;
      bool found = false;
      int32_t o = FindEntry(*p, key, found);
      if (!HasEntries(*p)) {
        p = nullptr;
        break;
      }
      if (o > p->Last()) o = p->Last();  // beyond every key: the last child
      const std::string_view value = p->EntryValue(o);
      if (value.size() < 4) {
        Fail(f, kKeyBadEntry, p->number, o);
        p = nullptr;
        break;
      }
      // The child's stored page number is the value's first 4 bytes, little-endian.
      stored = Le32(reinterpret_cast<const uint8_t*>(value.data()));
    }
    f.currentLevel = target;
    if (f.error != 0 || p == nullptr) return false;
  } else if (!MoveWithinLevel(f, p, key)) {
    return false;
  }
  bool found = false;
  // A miss still returns the page and the offset where the key would go.
  offset = FindEntry(*p, key, found);
  page = p;
  return found;
}

bool KeyFileRead(TKeyFile& f, std::string_view key, void* buffer, int32_t& length, int32_t max) {
  length = 0;
  if ((f.mode & kKeyModeRead) == 0) return Fail(f, kKeyNotOpen);
  TKeyPage* p = nullptr;
  int32_t o = 0;
  if (!KeyFileSearch(f, key, p, o)) {
    if (f.error == 0) Fail(f, kKeyNotFound);
    return false;
  }
  if (max < 0) max = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const std::string_view stored = p->EntryValue(o);
  const auto* v = reinterpret_cast<const uint8_t*>(stored.data());
  const int32_t n = static_cast<int32_t>(stored.size());
  const int32_t pageNumber = p->number;
  // In formats above kKeyInlineFormat the first value byte counts extents, and 0 means the value
  // follows inline after that byte.
  const bool extents = f.format > kKeyInlineFormat && n > 0 && v[0] != 0;
  if (!extents) {
    const int32_t skip = f.format > kKeyInlineFormat && n > 0 ? 1 : 0;
    length = n - skip;
    std::memcpy(out, v + skip, static_cast<size_t>(std::min(length, max)));
    // length reports the value's full size even when only max bytes were copied.
    if (length > max) Fail(f, kKeyValueTooLong, pageNumber, o);
  } else {
    const int32_t count = v[0];
    // Layout: the count, a 4-byte total, count 5-byte extents (a page count, then a stored page
    // number), then the tail held inline. Example: count 2 in 20 bytes leaves a 5-byte tail, and a
    // total of 4100 needs 4095 bytes from the extents.
    if (n < 5 || 5 + 5 * count > n) return Fail(f, kKeyBadEntry, pageNumber, o);
    const int64_t total = Le32(v + 1);
    const uint8_t* tail = v + 5 + 5 * count;
    const int64_t tailLength = n - (5 + 5 * count);
    const int64_t need = total - tailLength;
    if (need < 0) return Fail(f, kKeyBadEntry, pageNumber, o);
    // Copy the page bytes out first: reading extents does not go through
    // the cache, but the entry must not be read from a buffer in use.
    const std::vector<uint8_t> list(v, v + n);
    int64_t covered = 0, copied = 0;
    for (int32_t e = 0; e < count && covered < need; ++e) {
      const uint8_t pages = list[static_cast<size_t>(5 + 5 * e)];
      const int64_t index = PageIndex(Le32(list.data() + 5 + 5 * e + 1));
      if (index < 0 || index + pages > f.pageCount) return Fail(f, kKeyBadEntry, pageNumber, o);
      // Each extent gives at most its whole pages, and only what is still needed. Copying stops at
      // max, while covered keeps counting so the total can be checked.
      const int64_t use = std::min<int64_t>(static_cast<int64_t>(pages) * f.pageSize, need - covered);
      int64_t from = index * f.pageSize;
      int64_t wanted = std::min<int64_t>(use, max - copied);
      while (wanted > 0) {
        const uint16_t piece = static_cast<uint16_t>(std::min<int64_t>(wanted, kKeyExtentPiece));
        uint16_t got = 0;
        if (!SeekHandle(f.handle, from) || !ReadHandle(f.handle, out + copied, piece, got))
          return Fail(f, FileErrorCode, pageNumber, o);
        if (got < piece) return Fail(f, kKeyShortPage, pageNumber, o);
        copied += got;
        from += got;
        wanted -= got;
      }
      covered += use;
    }
    if (covered != need) return Fail(f, kKeyBadEntry, pageNumber, o);
    // The tail goes right after the extent bytes. When max was reached inside the extents, none of
    // it is copied.
    const int64_t tailCopy = std::min<int64_t>(tailLength, max - copied);
    if (tailCopy > 0) std::memcpy(out + copied, list.data() + (tail - v), static_cast<size_t>(tailCopy));
    length = static_cast<int32_t>(total);
    if (total > max) Fail(f, kKeyValueTooLong, pageNumber, o);
  }
  f.lastPage = pageNumber;
  f.lastOffset = o;
  // A cut value returns false, even though the bytes up to max were copied.
  return f.error == 0;
}

bool KeyFileReadString(TKeyFile& f, std::string_view key, std::string& text) {
  char buffer[255];
  int32_t length = 0;
  const bool ok = KeyFileRead(f, key, buffer, length, sizeof buffer);
  text.clear();
  // A cut value still counts as read: text keeps its first 255 bytes and true is returned.
  // kKeyValueTooLong stays in f.error until the next search clears it.
  if (ok || f.error == kKeyValueTooLong) text.assign(buffer, static_cast<size_t>(std::min<int32_t>(length, 255)));
  return ok || f.error == kKeyValueTooLong;
}
