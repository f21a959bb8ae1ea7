// Field images: writing a field as a TIFF file, OCR and dot-matrix reading.
#include "engine/builtins/support.h"

void BuiltinWriteTiff(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
}

void BuiltinOcr(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 2, "OCR parameter 2 must be a LIST identifier")) return;
  SetNumber(w, -1);
}

void BuiltinDotMatrix(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 3, "DOTMATRIX parameter 3 must be a LIST identifier")) return;
  SetKind(w, vkNumber);
  if (Running(w)) SetNumber(w, -1);  // no host: no field
}

