/*
 * Builds database bodies for the tests and assembles whole files: a header carrying a scrambled
 * flag and a 4-byte value, then a body that is optionally passed through kDbScramble.
 * BuildCatalogue writes optional CODEPAGES and LANGUAGES counted lists, a TITLE, and a DICTIONARY
 * holding an entry named " ". That entry carries the key positions, an optional table of
 * per-bucket offsets and each message as a chunked string list. The offsets are patched into the
 * body after each bucket's messages are placed.
 */
#include "dbwriter.h"

#include <algorithm>
#include <cstring>
#include <map>

TDbWriter& TDbWriter::PackedReal(double value) {
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  // Only +0.0 has all raw bits zero. -0.0 takes the long form.
  if (value == 0.0 && raw == 0) return VarInt(0);
  const uint32_t low = raw & 0xFF;
  // For 1.0 the raw bits are 0x3FF0000000000000, so low is 0 and h is -258. A low byte of 129
  // would give 0.
  int32_t h = static_cast<int32_t>(2 * low) - 258;
  if (h == 0) h = 1;  // 0 is the head of the value 0; the odd form gives the same byte
  VarInt(h);
  const uint64_t bits = raw >> 8;  // 56 bits, sent in 7-bit groups from the top
  int lastNonZero = -1;
  uint8_t groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<uint8_t>((bits >> (49 - 7 * i)) & 0x7F);
    if (groups[i] != 0) lastNonZero = i;
  }
  // If all groups are zero, a single 0 byte stands for the upper bits.
  if (lastNonZero < 0) return Byte(0);
  // Zero groups at the end are dropped, and every byte but the last has its high bit set. For 1.0
  // the groups are 31 and 124, so the bytes are 0x9F 0x7C.
  for (int i = 0; i <= lastNonZero; ++i) Byte(static_cast<uint8_t>(groups[i] | (i < lastNonZero ? 0x80 : 0)));
  return *this;
}

std::string TDbWriter::File(bool scrambled, uint32_t value) const {
  std::string f = "CORVELIN" + title_ + "\r\n\x1A";
  f += static_cast<char>(scrambled ? 0 : 1);
  // The value is written low byte first.
  for (int i = 0; i < 4; ++i) f += static_cast<char>((value >> (8 * i)) & 0xFF);
  for (const uint8_t b : body_) f += static_cast<char>(scrambled ? kDbScramble[b] : b);
  return f;
}

namespace {

// Position 0 adds the key length. A position p adds the p-th key byte, and positions past the key
// add nothing. For key "ab" and positions {0, 1} the sum is 2 + 97 = 99.
uint32_t BucketSum(const std::vector<uint8_t>& positions, const std::string& key) {
  uint32_t sum = 0;
  for (const uint8_t p : positions) {
    if (p == 0)
      sum += static_cast<uint32_t>(key.size());
    else if (p <= key.size())
      sum += static_cast<uint8_t>(key[p - 1]);
  }
  return sum;
}

// The key is the chunk at index 0. Each translation is a one-element chunk indexed by its language
// code, and the 0 count byte ends the list.
void Message(TDbWriter& w, const TCatalogueMessage& m) {
  w.Tag(dtString, dcChunked);
  w.Byte(1).VarInt(0).Short(m.key);
  for (const auto& [code, text] : m.translations) w.Byte(1).VarInt(code).Short(text);
  w.Byte(0);
}

}  // namespace

std::string BuildCatalogue(const TCatalogueSpec& spec) {
  TDbWriter w("message catalogue");
  if (!spec.codePages.empty()) {
    w.Entry("CODEPAGES", dtVarInt, dcCounted).VarInt(static_cast<int32_t>(spec.codePages.size()));
    for (const int32_t c : spec.codePages) w.VarInt(c);
  }
  if (spec.withLanguages) {
    w.Entry("LANGUAGES", dtVarInt, dcCounted).VarInt(static_cast<int32_t>(spec.languages.size()));
    for (const int32_t c : spec.languages) w.VarInt(c);
  }
  w.Entry("TITLE", dtString, dcOne).Short("skipped on the way");
  if (spec.withDictionary) {
    w.Entry("DICTIONARY", dtNamed, dcListed);
    w.Entry("OTHER", dtVarInt, dcCounted).VarInt(2).VarInt(1).VarInt(2);
    w.Entry(" ", dtTagged, dcListed);
    if (!spec.keyPositions.empty()) {
      w.Tag(dtBytes, dcOne).VarInt(static_cast<int32_t>(spec.keyPositions.size()));
      for (const uint8_t p : spec.keyPositions) w.Byte(p);
    }
    if (spec.buckets > 0) {
      std::map<uint32_t, std::vector<const TCatalogueMessage*>> byBucket;
      for (const auto& m : spec.messages) byBucket[BucketSum(spec.keyPositions, m.key) % spec.buckets].push_back(&m);
      w.Tag(dtWords, dcCounted);
      // Offsets are measured from the byte where the bucket count starts.
      const int64_t base = w.Position();
      w.VarInt(spec.buckets);
      const size_t table = w.Body().size();
      // These are zero placeholders, filled in below once each bucket's start is known.
      for (int i = 0; i < spec.buckets; ++i) w.Long(0);
      for (int b = 0; b < spec.buckets; ++b) {
        const uint32_t offset = static_cast<uint32_t>(w.Position() - base);
        // The offset is stored low byte first, at the bucket's 4-byte slot.
        for (int i = 0; i < 4; ++i) w.Body()[table + 4 * b + i] = static_cast<uint8_t>(offset >> (8 * i));
        for (const TCatalogueMessage* m : byBucket[b]) Message(w, *m);
      }
    } else {
      for (const auto& m : spec.messages) Message(w, m);
    }
    w.End();  // the message section
    w.End();  // the dictionary
  }
  w.End();  // the top level
  return w.File(spec.scrambled);
}
