// The code page codec on arbitrary bytes: UTF-8 round-trips exactly, any
// other text is read byte for byte, UTF-16 always leaves as valid UTF-8, and
// a cut short string is a prefix that keeps valid UTF-8 valid. Text of the
// operating system round-trips whatever its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = AnsiToWide(s);
  const bool utf8 = IsValidUtf8(s);
  if (utf8 && WideToAnsi(wide) != s) std::abort();
  if (!utf8 && wide.size() != s.size()) std::abort();
  const std::u16string os = OsToWide(s);
  if (WideToOs(os) != s || (utf8 && os != wide)) std::abort();

  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  if (!IsValidUtf8(WideToAnsi(units))) std::abort();
  if (OsToWide(WideToOs(units)).size() > units.size()) std::abort();

  const size_t max = size == 0 ? 0 : data[0];
  const std::string cut = CutShort(s, max);
  if (cut.size() > max || s.compare(0, cut.size(), cut) != 0) std::abort();
  if (utf8 && !IsValidUtf8(cut)) std::abort();
  if (utf8 && s.size() > max && cut.size() + 3 < max) std::abort();
  return 0;
}
