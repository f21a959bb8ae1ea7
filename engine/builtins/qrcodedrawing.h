// QRCODE's work in run mode: the arguments are checked and evaluated by the
// handler; this encodes the text and draws the symbol through the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/executor.h"

// Module size used when the script's is missing or outside 1..kQrMaxModule.
inline constexpr int kQrDefaultModule = 12;
inline constexpr int kQrMaxModule = 75;

// The level index (0 L, 1 M, 2 Q, 3 H) that a quality text selects: its first
// character after trimming, case-insensitive; anything else is H.
int QrLevelOfQuality(std::u16string_view quality);

// Encodes argument 3 and draws it at (argument 1, argument 2); the result is
// the symbol's side in image pixels, 0 when the text does not fit.
void DrawQrCode(TWorkState& w);
