// What the built-in families keep per control block (TCB::builtinState).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/builtins/textfile.h"
#include "engine/controlblock.h"

struct TBuiltinState {
  // RANDOM's generator. Each control block starts its own sequence, seeded
  // from the clock when the block first asks for a number.
  uint32_t randomSeed = 0;
  // READCSV's buffers, kept from one record to the next.
  TCsvRecord csv;
  std::u16string wide;
  // Column composers and the host font (engine/builtins/drawing.h).
  std::shared_ptr<struct TDrawingObjects> drawing;
  // Overlays the script made and has not freed (engine/builtins/resources.cpp).
  std::shared_ptr<struct TOverlayObjects> overlays;
};

// The block's state, made on first use.
TBuiltinState& BuiltinState(TCB& block);
