// What the built-in families keep per control block (TCB::builtinState).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/tcb.h"

struct TBuiltinState {
  // RANDOM's generator. Each control block starts its own sequence, seeded
  // from the clock when the block first asks for a number.
  uint32_t randomSeed = 0;
  // Column composers and the host font (engine/builtins/drawing.h).
  std::shared_ptr<struct TDrawingObjects> drawing;
};

// The block's state, made on first use.
TBuiltinState& BuiltinState(TCB& block);
