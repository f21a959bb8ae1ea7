// The drawing built-ins' shared pieces: colour texts and dash words (the
// mark-up built-ins read them too), and the objects a script holds in the
// host through them (column composers, the current host font), which are
// freed when the script's control block goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "common/composer/textcolumn.h"
#include "common/host/hostcallbacks.h"
#include "engine/controlblock.h"

// A colour text: "r,g,b" digits, "#" and a hexadecimal BGR value, or a colour
// name ("Red", "clRed"); empty is "none" (white), an unknown name black.
TRGB ParseColour(std::u16string_view text);

// Dash style of a line-style word: 3 with "DASH" in it, 2 with "DOT", else 0.
int32_t PenStyleOf(std::u16string_view text);

// Whether `points` is a font size the host can be given (it takes 1/100
// point in 32 bits); else the run stops with `builtin`'s message saying the limit.
bool FontSizeFits(TCB& block, std::string_view builtin, double points);

// The host font of the drawing state, created and kept there when none is
// held (TEXT, the table cells and the mark-up's bullets draw with it).
HostHandle DrawingFont(TCB& block, HostRecord* host);

// The composers of one control block by handle. Handles are never reused
// and a composer lives only here, so a freed handle, wherever a script copied
// it, finds nothing instead of freed memory.
struct TDrawingObjects {
  explicit TDrawingObjects(TCB& b) : block(b) {}
  ~TDrawingObjects();
  TDrawingObjects(const TDrawingObjects&) = delete;
  TDrawingObjects& operator=(const TDrawingObjects&) = delete;

  TCB& block;
  std::map<int64_t, std::unique_ptr<TLMCompositor>> composers;
  int64_t lastHandle = 0;
};

// The block's drawing objects, made on first use.
TDrawingObjects& DrawingObjects(TCB& block);

// Frees the composers and the host font the script left; its creator calls
// this after a run (the block's end does it too, while block.host is set).
void FreeDrawing(TCB& block);
