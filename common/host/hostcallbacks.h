// The host's call table. Every host service is an entry at a fixed number;
// the table is a run of typed function pointers behind a 2-byte head, so
// entry n lies n pointers after entry 0. Numbers the
// system never calls are untyped slots. Units: 1/600 inch for positions and
// rectangles, 1/100 point for font sizes; 16-bit texts are UTF-16, short
// strings 8-bit. An entry whose first parameter is `rec` is passed the
// HostRecord of the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host/hostrecord.h"

inline constexpr int kHostEntryCount = 111;

using HostUnusedEntry = void (*)();

struct HostCallbacks {
  uint16_t Head;  // the host's number of entries
  // 0: reads input bytes from `position`; the count placed in `buffer`, 0 at the end
  uint16_t (*HostReadInput)(HostRecord* rec, uint8_t* buffer, int32_t position, uint16_t count);
  HostUnusedEntry Entry1;
  // 2: a message for the host's log; code 0, or -(line + 1) for a script error
  void (*HostReportMessage)(HostRecord* rec, int32_t code, const ShortString* text);
  // 3: a new image; depth 1
  void (*HostCreateImage)(HostHandle* image, int32_t zero, int32_t width, int32_t height, int32_t depth, int32_t zero2, int32_t zero3);
  // 4: row counted from 1; 1-bit rows: bit 7 first, a set bit is white; null out of range
  const uint8_t* (*HostGetImageRow)(HostHandle image, int32_t row);
  // 5: row counted from 1
  void (*HostSetImageRow)(HostHandle image, int32_t row, const uint8_t* bytes);
  // 6
  int32_t (*HostGetImageWidth)(HostHandle image);
  // 7
  int32_t (*HostGetImageHeight)(HostHandle image);
  // 8: bits per pixel: 1 or 24
  int32_t (*HostGetImageDepth)(HostHandle image);
  HostUnusedEntry Entry9;
  // 10: two entries: white, black
  void (*HostSetImagePalette)(HostHandle image, const HostPaletteEntry* entries);
  // 11
  void (*HostSetPenWidth)(HostRecord* rec, int32_t width);
  // 12: the callers pass 4, 4
  void (*HostSetLineAttributes)(HostRecord* rec, int32_t cap, int32_t join);
  // 13: style 0 solid, 2, 3
  void (*HostSetLineDash)(HostRecord* rec, int32_t style, bool enable, float length);
  HostUnusedEntry Entry14;
  HostUnusedEntry Entry15;
  // 16: advances null: the font's own
  void (*HostDrawText)(HostRecord* rec, const char16_t* text, int32_t length, HostHandle font, int32_t x, int32_t y, const int16_t* advances);
  // 17: the callers pass 0, 0, 0, 1
  void (*HostDrawImage)(HostRecord* rec, HostHandle image, int32_t x, int32_t y, int32_t a, int32_t b, int32_t c, int32_t mode);
  HostUnusedEntry Entry18;
  HostUnusedEntry Entry19;
  // 20
  void (*HostDrawLine)(HostRecord* rec, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // 21: from (x, y) through `count` points, three to each curve segment
  void (*HostDrawBezier)(HostRecord* rec, int32_t x, int32_t y, int32_t count, const HostPoint* points);
  // 22: from (x, y) through `count` points
  void (*HostDrawPolyline)(HostRecord* rec, int32_t x, int32_t y, int32_t count, const HostPoint* points);
  HostUnusedEntry Entry23;
  HostUnusedEntry Entry24;
  HostUnusedEntry Entry25;
  // 26: 16 + 4k
  void (*HostSetOrientation)(HostRecord* rec, int32_t code);
  // 27
  void (*HostSetCustomPaper)(HostRecord* rec, int32_t width, int32_t height);
  // 28
  void (*HostBeginFill)(HostRecord* rec);
  // 29: the callers pass 1
  void (*HostEndFill)(HostRecord* rec, int32_t mode);
  // 30
  void (*HostSetRotation)(HostRecord* rec, float degrees);
  // 31
  void (*HostSetColour)(HostRecord* rec, uint8_t red, uint8_t green, uint8_t blue);
  HostUnusedEntry Entry32;
  HostUnusedEntry Entry33;
  HostUnusedEntry Entry34;
  // 35: font or 0
  HostHandle (*HostLoadFontFile)(HostRecord* rec, const ShortString* file);
  HostUnusedEntry Entry36;
  // 37: size in 1/100 point; the callers pass "19U" as charset; font or 0
  HostHandle (*HostCreateFont)(HostRecord* rec, const ShortString* face, int32_t size, const char* charset, int32_t weight, int32_t style, int32_t zero);
  // 38: 1/100 point
  void (*HostSetFontSize)(HostHandle font, int32_t size);
  HostUnusedEntry Entry39;
  // 40
  void (*HostReleaseFont)(HostRecord* rec, HostHandle* font);
  HostUnusedEntry Entry41;
  HostUnusedEntry Entry42;
  // 43
  void (*HostSetTrays)(HostRecord* rec, int32_t first, int32_t second);
  // 44
  void (*HostSetCopies)(HostRecord* rec, int32_t copies);
  // 45: 12 + k
  void (*HostSetDuplex)(HostRecord* rec, int32_t code);
  // 46
  void (*HostSetPaper)(HostRecord* rec, const ShortString* name, int32_t flag);
  // 47: 0 when opened
  int32_t (*HostOpenResource)(HostRecord* rec, HostHandle* handle, const ShortString* file, const ShortString* empty);
  // 48
  void (*HostReleaseResource)(HostRecord* rec, HostHandle handle);
  // 49: 0 when drawn
  int32_t (*HostDrawResourcePage)(HostRecord* rec, HostHandle handle, int32_t page, int32_t x, int32_t y, float scaleX, float scaleY, const HostRect* clip, int32_t zero, int32_t flag);
  // 50
  int32_t (*HostGetProperty)(HostRecord* rec, int32_t zero, int32_t zero2, int32_t index);
  HostUnusedEntry Entry51;
  // 52: document 0: the current one
  void (*HostSetFieldValue)(HostHandle document, const ShortString* field, const ShortString* value);
  // 53
  void (*HostGetFieldValue)(const ShortString* field, ShortString* value);
  // 54: field or 0
  HostHandle (*HostFindField)(const ShortString* name);
  // 55
  void (*HostGetFieldRect)(HostHandle field, HostRect* rect);
  HostUnusedEntry Entry56;
  HostUnusedEntry Entry57;
  // 58: the callers pass mode 2
  void (*HostMeasureText)(HostRecord* rec, const char16_t* text, int32_t length, HostHandle font, int32_t mode, HostRect* box);
  HostUnusedEntry Entry59;
  HostUnusedEntry Entry60;
  HostUnusedEntry Entry61;
  // 62: 8 line pitch, 13 ascent, 14 descent
  int32_t (*HostGetFontMetric)(HostHandle font, int32_t index);
  HostUnusedEntry Entry63;
  HostUnusedEntry Entry64;
  // 65: lets the host paint and handle its messages
  void (*HostIdle)(HostRecord* rec);
  HostUnusedEntry Entry66;
  HostUnusedEntry Entry67;
  HostUnusedEntry Entry68;
  HostUnusedEntry Entry69;
  // 70: 0 when saved
  int32_t (*HostSaveImage)(HostHandle image, const HostRect* rect, int32_t zero, const ShortString* file);
  // 71: image of the view rectangle and its origin, or 0
  HostHandle (*HostRenderPageImage)(int32_t zero, int32_t dpi, int32_t flags, int32_t* x, int32_t* y);
  // 72: object 0: the document's file path
  void (*HostGetObjectName)(HostHandle object, ShortString* name);
  // 73: field or 0
  HostHandle (*HostFirstField)(HostHandle document);
  // 74: next sibling or 0
  HostHandle (*HostNextField)(HostHandle field);
  // 75: first child or 0
  HostHandle (*HostFirstChildField)(HostHandle field);
  // 76
  void (*HostSetFieldText)(HostHandle document, const ShortString* field, const char16_t* text, int32_t length);
  HostUnusedEntry Entry77;
  HostUnusedEntry Entry78;
  HostUnusedEntry Entry79;
  // 80
  void (*HostPrepareResourcePdf)(HostRecord* rec, HostHandle handle);
  HostUnusedEntry Entry81;
  HostUnusedEntry Entry82;
  HostUnusedEntry Entry83;
  HostUnusedEntry Entry84;
  HostUnusedEntry Entry85;
  HostUnusedEntry Entry86;
  HostUnusedEntry Entry87;
  // 88: overlay or 0
  HostHandle (*HostBeginOverlay)(HostRecord* rec);
  // 89
  void (*HostEndOverlay)(HostRecord* rec);
  // 90
  void (*HostDrawOverlay)(HostRecord* rec, int32_t x, int32_t y, HostHandle overlay);
  // 91
  void (*HostNewFile)(HostRecord* rec);
  HostUnusedEntry Entry92;
  HostUnusedEntry Entry93;
  // 94: sets the handle to 0
  void (*HostFreeImage)(HostHandle* image);
  // 95: sets the handle to 0
  void (*HostFreeOverlay)(HostRecord* rec, HostHandle* overlay);
  HostUnusedEntry Entry96;
  HostUnusedEntry Entry97;
  // 98
  int32_t (*HostGetViewRect)(HostRect* rect);
  // 99
  void (*HostSetViewRect)(const HostRect* rect, int32_t value);
  HostUnusedEntry Entry100;
  HostUnusedEntry Entry101;
  HostUnusedEntry Entry102;
  HostUnusedEntry Entry103;
  HostUnusedEntry Entry104;
  HostUnusedEntry Entry105;
  HostUnusedEntry Entry106;
  HostUnusedEntry Entry107;
  HostUnusedEntry Entry108;
  HostUnusedEntry Entry109;
  // 110
  void (*HostDrawOverlayAlt)(HostRecord* rec, int32_t x, int32_t y, HostHandle overlay);
};

// Entry numbers, for logs and for tables that address entries by number.
enum HostEntryNumber : int {
  kEntryHostReadInput = 0,
  kEntryHostReportMessage = 2,
  kEntryHostCreateImage = 3,
  kEntryHostGetImageRow = 4,
  kEntryHostSetImageRow = 5,
  kEntryHostGetImageWidth = 6,
  kEntryHostGetImageHeight = 7,
  kEntryHostGetImageDepth = 8,
  kEntryHostSetImagePalette = 10,
  kEntryHostSetPenWidth = 11,
  kEntryHostSetLineAttributes = 12,
  kEntryHostSetLineDash = 13,
  kEntryHostDrawText = 16,
  kEntryHostDrawImage = 17,
  kEntryHostDrawLine = 20,
  kEntryHostDrawBezier = 21,
  kEntryHostDrawPolyline = 22,
  kEntryHostSetOrientation = 26,
  kEntryHostSetCustomPaper = 27,
  kEntryHostBeginFill = 28,
  kEntryHostEndFill = 29,
  kEntryHostSetRotation = 30,
  kEntryHostSetColour = 31,
  kEntryHostLoadFontFile = 35,
  kEntryHostCreateFont = 37,
  kEntryHostSetFontSize = 38,
  kEntryHostReleaseFont = 40,
  kEntryHostSetTrays = 43,
  kEntryHostSetCopies = 44,
  kEntryHostSetDuplex = 45,
  kEntryHostSetPaper = 46,
  kEntryHostOpenResource = 47,
  kEntryHostReleaseResource = 48,
  kEntryHostDrawResourcePage = 49,
  kEntryHostGetProperty = 50,
  kEntryHostSetFieldValue = 52,
  kEntryHostGetFieldValue = 53,
  kEntryHostFindField = 54,
  kEntryHostGetFieldRect = 55,
  kEntryHostMeasureText = 58,
  kEntryHostGetFontMetric = 62,
  kEntryHostIdle = 65,
  kEntryHostSaveImage = 70,
  kEntryHostRenderPageImage = 71,
  kEntryHostGetObjectName = 72,
  kEntryHostFirstField = 73,
  kEntryHostNextField = 74,
  kEntryHostFirstChildField = 75,
  kEntryHostSetFieldText = 76,
  kEntryHostPrepareResourcePdf = 80,
  kEntryHostBeginOverlay = 88,
  kEntryHostEndOverlay = 89,
  kEntryHostDrawOverlay = 90,
  kEntryHostNewFile = 91,
  kEntryHostFreeImage = 94,
  kEntryHostFreeOverlay = 95,
  kEntryHostGetViewRect = 98,
  kEntryHostSetViewRect = 99,
  kEntryHostDrawOverlayAlt = 110,
};

inline constexpr size_t kHostEntryZero = offsetof(HostCallbacks, HostReadInput);

// The pointer slot of entry n (untyped), for code that walks the table.
inline HostUnusedEntry* HostEntrySlot(HostCallbacks* t, int n) {
  return reinterpret_cast<HostUnusedEntry*>(reinterpret_cast<char*>(t) + kHostEntryZero + n * sizeof(void*));
}

// Whether the host has the field-text entry, which takes a text of any
// length where the field-value entry takes a short string.
inline bool HostTakesFieldText(const HostCallbacks& t) {
  return t.Head > kEntryHostSetFieldText && t.HostSetFieldText;
}

// Every typed entry must sit at its number.
#define QV3_HOST_ENTRY_AT(name)                                                           \
  static_assert(offsetof(HostCallbacks, name) ==                                          \
                kHostEntryZero + kEntry##name * sizeof(void*))
QV3_HOST_ENTRY_AT(HostReadInput);
QV3_HOST_ENTRY_AT(HostReportMessage);
QV3_HOST_ENTRY_AT(HostCreateImage);
QV3_HOST_ENTRY_AT(HostGetImageRow);
QV3_HOST_ENTRY_AT(HostSetImageRow);
QV3_HOST_ENTRY_AT(HostGetImageWidth);
QV3_HOST_ENTRY_AT(HostGetImageHeight);
QV3_HOST_ENTRY_AT(HostGetImageDepth);
QV3_HOST_ENTRY_AT(HostSetImagePalette);
QV3_HOST_ENTRY_AT(HostSetPenWidth);
QV3_HOST_ENTRY_AT(HostSetLineAttributes);
QV3_HOST_ENTRY_AT(HostSetLineDash);
QV3_HOST_ENTRY_AT(HostDrawText);
QV3_HOST_ENTRY_AT(HostDrawImage);
QV3_HOST_ENTRY_AT(HostDrawLine);
QV3_HOST_ENTRY_AT(HostDrawBezier);
QV3_HOST_ENTRY_AT(HostDrawPolyline);
QV3_HOST_ENTRY_AT(HostSetOrientation);
QV3_HOST_ENTRY_AT(HostSetCustomPaper);
QV3_HOST_ENTRY_AT(HostBeginFill);
QV3_HOST_ENTRY_AT(HostEndFill);
QV3_HOST_ENTRY_AT(HostSetRotation);
QV3_HOST_ENTRY_AT(HostSetColour);
QV3_HOST_ENTRY_AT(HostLoadFontFile);
QV3_HOST_ENTRY_AT(HostCreateFont);
QV3_HOST_ENTRY_AT(HostSetFontSize);
QV3_HOST_ENTRY_AT(HostReleaseFont);
QV3_HOST_ENTRY_AT(HostSetTrays);
QV3_HOST_ENTRY_AT(HostSetCopies);
QV3_HOST_ENTRY_AT(HostSetDuplex);
QV3_HOST_ENTRY_AT(HostSetPaper);
QV3_HOST_ENTRY_AT(HostOpenResource);
QV3_HOST_ENTRY_AT(HostReleaseResource);
QV3_HOST_ENTRY_AT(HostDrawResourcePage);
QV3_HOST_ENTRY_AT(HostGetProperty);
QV3_HOST_ENTRY_AT(HostSetFieldValue);
QV3_HOST_ENTRY_AT(HostGetFieldValue);
QV3_HOST_ENTRY_AT(HostFindField);
QV3_HOST_ENTRY_AT(HostGetFieldRect);
QV3_HOST_ENTRY_AT(HostMeasureText);
QV3_HOST_ENTRY_AT(HostGetFontMetric);
QV3_HOST_ENTRY_AT(HostIdle);
QV3_HOST_ENTRY_AT(HostSaveImage);
QV3_HOST_ENTRY_AT(HostRenderPageImage);
QV3_HOST_ENTRY_AT(HostGetObjectName);
QV3_HOST_ENTRY_AT(HostFirstField);
QV3_HOST_ENTRY_AT(HostNextField);
QV3_HOST_ENTRY_AT(HostFirstChildField);
QV3_HOST_ENTRY_AT(HostSetFieldText);
QV3_HOST_ENTRY_AT(HostPrepareResourcePdf);
QV3_HOST_ENTRY_AT(HostBeginOverlay);
QV3_HOST_ENTRY_AT(HostEndOverlay);
QV3_HOST_ENTRY_AT(HostDrawOverlay);
QV3_HOST_ENTRY_AT(HostNewFile);
QV3_HOST_ENTRY_AT(HostFreeImage);
QV3_HOST_ENTRY_AT(HostFreeOverlay);
QV3_HOST_ENTRY_AT(HostGetViewRect);
QV3_HOST_ENTRY_AT(HostSetViewRect);
QV3_HOST_ENTRY_AT(HostDrawOverlayAlt);
#undef QV3_HOST_ENTRY_AT
static_assert(kHostEntryZero + kHostEntryCount * sizeof(void*) == sizeof(HostCallbacks));
