// The composer's host services over a host's call table. A table that ends
// before an entry, or holds no function there, is answered as a host that
// knows nothing: no font, an empty box, metrics 0, nothing drawn.
#pragma once

#include "common/composer/composerhost.h"
#include "common/host/hostrecord.h"

class THostComposer final : public TComposerHost {
 public:
  explicit THostComposer(HostRecord* rec) : record(rec) {}

  void SetRotation(float degrees) override;
  void SetColour(uint8_t red, uint8_t green, uint8_t blue) override;
  TComposerFont CreateFont(std::string_view face, int32_t centiPoints, int32_t weight,
                           int32_t style) override;
  void ReleaseFont(TComposerFont& font) override;
  TComposerBox MeasureText(const char16_t* text, int32_t length, TComposerFont font) override;
  int32_t GetFontMetric(TComposerFont font, TFontMetric which) override;
  void DrawText(const char16_t* text, int32_t length, TComposerFont font, int32_t x, int32_t y,
                const int16_t* advances) override;

 private:
  HostRecord* record;
};
