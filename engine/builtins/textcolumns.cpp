// Text columns: each built-in is a thin call into a column composer that
// measures and draws through the host. A script holds a composer by handle;
// the composers themselves live in the block's drawing objects.
#include <algorithm>

#include "common/composer/textcolumn.h"
#include "common/numeric/rounding.h"
#include "common/text/lexical.h"
#include "engine/builtins/builtinstate.h"
#include "engine/builtins/drawing.h"
#include "engine/builtins/support.h"

namespace {

// The composer of argument 1, in run mode with a host; null for a freed or
// unknown handle, which makes every column built-in do nothing.
TLMCompositor* Composer(TWorkState& w) {
  // A check run or a block without a host never reaches the drawing objects, so the column
  // built-ins only check their arguments there.
  if (!Running(w) || !w.cb.host) return nullptr;
  auto* state = static_cast<TBuiltinState*>(w.cb.builtinState.get());
  if (!state || !state->drawing) return nullptr;
  const auto& composers = state->drawing->composers;
  // Argument 1 is rounded to a whole number before the lookup; a number never issued, or one freed
  // by COL_FREE, finds nothing.
  const auto it = composers.find(RoundToInt64(ArgNumber(w, 1)));
  return it == composers.end() ? nullptr : it->second.get();
}

// COL_TEXT and COL_LIST call this before adding text, handing the composer the block's pen colour
// as it is at that moment.
void TakePenColour(TWorkState& w, TLMCompositor& c) {
  const TRGB& pen = w.cb.drawState.penColour;
  c.SetColour(pen.r, pen.g, pen.b);
}

}  // namespace

void BuiltinColCreate(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // The result has the composer kind even in a check run, so later arguments checked against the H
  // letter find the right kind.
  SetKind(w, vkComposer);
  if (!Running(w) || !w.cb.host) return;
  TDrawingObjects& objects = DrawingObjects(w.cb);
  // Each new composer takes the number one past the last handle issued, so this counter does not
  // hand a freed number out again.
  const int64_t handle = ++objects.lastHandle;
  objects.composers[handle] = std::make_unique<TLMCompositor>(w.cb.host);
  w.result.number = static_cast<double>(handle);
}

void BuiltinColText(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (TLMCompositor* c = Composer(w)) {
    TakePenColour(w, *c);
    c->AddText(ArgText(w, 2));
  }
}

void BuiltinColFont(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (TLMCompositor* c = Composer(w)) {
    // The size is rounded before the limit check, so the check and the composer see the same
    // number.
    const double points = RoundEven(ArgNumber(w, 2));
    if (!FontSizeFits(w.cb, "COL_FONT", points)) return;
    c->SetSize(static_cast<float>(points));
    c->SetFontName(ArgAnsi(w, 3));
  }
}

void BuiltinColStyle(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (TLMCompositor* c = Composer(w)) c->SetStyle(ArgText(w, 2));
}

void BuiltinColBreak(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (TLMCompositor* c = Composer(w)) c->LineBreak();
}

void BuiltinColBlank(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // A count of zero or below adds nothing; 3 calls Blank three times.
  if (TLMCompositor* c = Composer(w))
    for (int32_t i = ArgInt(w, 2); i > 0; --i) c->Blank();
}

void BuiltinColList(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  TLMCompositor* c = Composer(w);
  if (!c) return;
  // The colour is taken once for the whole list; elements that are not strings are skipped, and
  // each string gets its own line break.
  TakePenColour(w, *c);
  const TValueArray* list = ListForReading(w.cb, Arg(w, 2));
  if (!list) return;
  for (const TValue& element : *list) {
    if (element.kind != vkString) continue;
    c->AddText(element.text.view());
    c->LineBreak();
  }
}

void BuiltinColLeading(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (TLMCompositor* c = Composer(w)) c->SetLeading(ArgNumber(w, 2));
}

void BuiltinColCompose(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  TLMCompositor* c = Composer(w);
  if (!c) return;
  c->SetAngle(w.cb.drawState.rotation);
  // The first character, upper-cased; an empty text counts as a blank.
  const std::u16string_view text = ArgText(w, 3);
  // Only this letter reaches AlignmentCode, so "right" and "R" give the same code.
  const char16_t first = AsciiUpper(text.empty() ? u' ' : text.front());
  c->composeColumn(ArgInt(w, 2), AlignmentCode(std::u16string_view(&first, 1)));
}

void BuiltinColMeasure(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // COL_HEIGHT and COL_COUNT share this handler and are told apart by the built-in index; the
  // result is a number even when no composer is found.
  SetKind(w, vkNumber);
  if (TLMCompositor* c = Composer(w))
    w.result.number = w.builtinIndex == biColHeight ? c->ColumnHeight() : c->LineCount();
}

void BuiltinColDisplay(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  TLMCompositor* c = Composer(w);
  if (!c) return;
  c->SetAngle(w.cb.drawState.rotation);
  c->displayColumn(ArgInt(w, 2), ArgInt(w, 3));
}

void BuiltinColFree(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // A found composer also proves that the built-in state and its drawing objects exist, which the
  // next two lines rely on.
  if (!Composer(w)) return;
  auto* state = static_cast<TBuiltinState*>(w.cb.builtinState.get());
  state->drawing->composers.erase(RoundToInt64(ArgNumber(w, 1)));
  // When argument 1 is a plain variable within the block's values, its number is set to 0, so it
  // no longer holds the freed handle.
  const int32_t sym = ArgumentVariable(w, 1);
  if (sym >= 0 && static_cast<size_t>(sym) < w.cb.values.size()) w.cb.values[static_cast<size_t>(sym)].number = 0;
}
