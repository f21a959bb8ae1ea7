/*
 * Adapts the composer's host services to a host record's call table. Each method looks up its
 * entry with EntryOf and calls it with the record, or gives a neutral answer when there is no
 * record, no table, a table too short, or no function at that entry. CreateFont adds the fixed
 * character set and last argument. TLMCompositor composes through an adapter it owns over the
 * given record.
 */
#include "common/composer/hostcomposer.h"

#include "common/composer/textcolumn.h"
#include "common/host/hostcallbacks.h"
#include "common/host/shortstring.h"
#include "platform/codepage.h"

namespace {

// What the composer passes the host every time: the character set of font
// creation, its last argument, and the measuring mode.
constexpr char kFontCharset[] = "19U";
constexpr int32_t kCreateFontLast = 0;
constexpr int32_t kMeasureMode = 2;

// The entry `number` of the record's table, or null when the host has none.
template <typename F>
F EntryOf(const HostRecord* rec, F HostCallbacks::*entry, int number) {
  // An entry exists only when its number is below Head: with Head 40, entry 40 answers null and
  // entry 39 is read.
  if (!rec || !rec->Callbacks || rec->Callbacks->Head <= number) return nullptr;
  return rec->Callbacks->*entry;
}

}  // namespace

void THostComposer::SetRotation(float degrees) {
  if (auto f = EntryOf(record, &HostCallbacks::HostSetRotation, kEntryHostSetRotation))
    f(record, degrees);
}

void THostComposer::SetColour(uint8_t red, uint8_t green, uint8_t blue) {
  if (auto f = EntryOf(record, &HostCallbacks::HostSetColour, kEntryHostSetColour))
    f(record, red, green, blue);
}

TComposerFont THostComposer::CreateFont(std::string_view face, int32_t centiPoints, int32_t weight,
                                        int32_t style) {
  auto f = EntryOf(record, &HostCallbacks::HostCreateFont, kEntryHostCreateFont);
  if (!f) return 0;
  const ShortString name = MakeShort(CutShort(face));
  return f(record, &name, centiPoints, kFontCharset, weight, style, kCreateFontLast);
}

void THostComposer::ReleaseFont(TComposerFont& font) {
  if (auto f = EntryOf(record, &HostCallbacks::HostReleaseFont, kEntryHostReleaseFont)) {
    HostHandle handle = font;
    f(record, &handle);
  }
  // Cleared even when the host has no release entry, so the caller never keeps the old handle.
  font = 0;
}

TComposerBox THostComposer::MeasureText(const char16_t* text, int32_t length, TComposerFont font) {
  // Zero-filled, so a host without the entry yields an empty box.
  HostRect box{};
  if (auto f = EntryOf(record, &HostCallbacks::HostMeasureText, kEntryHostMeasureText))
    f(record, text, length, font, kMeasureMode, &box);
  return {box.left, box.top, box.right, box.bottom};
}

int32_t THostComposer::GetFontMetric(TComposerFont font, TFontMetric which) {
  auto f = EntryOf(record, &HostCallbacks::HostGetFontMetric, kEntryHostGetFontMetric);
  // This entry takes no record, only the font and the metric index.
  return f ? f(font, static_cast<int32_t>(which)) : 0;
}

void THostComposer::DrawText(const char16_t* text, int32_t length, TComposerFont font, int32_t x,
                             int32_t y, const int16_t* advances) {
  if (auto f = EntryOf(record, &HostCallbacks::HostDrawText, kEntryHostDrawText))
    f(record, text, length, font, x, y, advances);
}

// The composer takes ownership of the adapter, which lives as long as it does.
TLMCompositor::TLMCompositor(HostRecord* rec, std::unique_ptr<TLinePitchSource> pitchSource)
    : Tformat8r(std::make_unique<THostComposer>(rec), std::move(pitchSource)) {}
