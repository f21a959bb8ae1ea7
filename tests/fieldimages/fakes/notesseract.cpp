// A library that takes the OCR engine's name (its SONAME is libtesseract.so.5)
// but has none of its entries: what a broken or foreign installation of it
// looks like to the OCR library that loads it by that name.
extern "C" __attribute__((visibility("default"))) int NotTesseract() { return 0; }
