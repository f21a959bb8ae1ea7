// Loops whose condition and body only compute with NUMBER variables run, once
// they have made a few passes, as decoded code: each operation works on the
// variables' numbers in place, IF and CASE become jumps, a user function's
// call runs its body inline, LIST_ADD and LIST_NUMBERS work on the list of a
// LIST variable and the common number built-ins run by their own handlers,
// and no node is walked and no nested evaluation made. What the code
// computes, the steps it counts, the errors it raises and where it stops are
// what the node walk gives; a loop that holds anything else stays with the
// node walk.
#pragma once

#include <cstdint>

#include "engine/controlblock.h"

// What became of a loop offered to the decoder.
enum class TDecoding : uint8_t {
  kRan,     // its remaining passes ran as decoded code
  kNotNow,  // a variable it uses holds no NUMBER now; another time it may
  kNever,   // it holds what the decoder does not cover, and always will
};

// Each runs the remaining passes of a loop in a run that may take the fast
// path, unless it does not decode; then it runs nothing. The loop has made at
// least one pass, so its variables hold what the passes gave them: each is
// decoded as the NUMBER it holds. A nil body is an empty one.

// WHILE `condition` DO `body`: each pass tests the condition, then runs the body.
TDecoding RunDecodedWhile(TCB& cb, const TProgram& condition, const TProgram* body);

// REPEAT `body` UNTIL `until`: each pass runs the body, then tests the condition.
TDecoding RunDecodedRepeat(TCB& cb, const TProgram* body, const TProgram& until);

// FOR: the passes for the loop variable's values `from` to `bound`.
TDecoding RunDecodedFor(TCB& cb, const TProgram* body, int32_t loopVar, int64_t from,
                        int64_t bound);
