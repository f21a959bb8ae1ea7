/*
 * Makes a control block's built-in state on first request, seeding RANDOM from two clocks.
 */
#include "engine/builtins/builtinstate.h"

#include <chrono>
#include <memory>

TBuiltinState& BuiltinState(TCB& block) {
  if (!block.builtinState) {
    auto state = std::make_shared<TBuiltinState>();
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count() ^
                 std::chrono::system_clock::now().time_since_epoch().count();
    // Folds the high 32 bits into the low ones before the cast drops them.
    state->randomSeed = static_cast<uint32_t>(ticks ^ (ticks >> 32));
    block.builtinState = state;
  }
  return *static_cast<TBuiltinState*>(block.builtinState.get());
}
