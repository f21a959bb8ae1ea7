// The compiler: recursive descent over the scanner, one CompileBlock call per
// block, each told by its terminator word what it compiles. Finished
// sub-blocks are check-run by the executor (mode 1) to learn and check types.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/controlblock.h"

// The whole script: CompileBlock(block, "PROGRAM", ""). Returns the program
// (partial after an error; the caller frees it either way with FreeProgram),
// nil when errorText was already set.
PProgram CompileBlock(TCB& block, std::string_view terminator, std::string_view prefix);
// The opcode of the program's last node; opNone (34) when it has none.
int32_t LastOpcode(PProgram program);
// Frees a program and all its children; accepts nil.
void FreeProgram(PProgram program);
// 10000 + built-in index, 10139 + user function index, or -1.
int32_t FindFunction(const TCB& block, std::string_view name);
int32_t AddStringConstant(TCB& block, std::u16string_view text);
