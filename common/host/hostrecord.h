// The record the host hands to a plug-in or to the input filter. Its fields
// keep their order; the layout is the natural one of this platform. The host
// sets capability bits in four bytes that a caller tests before it relies on
// an optional service (page images, the view rectangle, overlays, input).
#pragma once

#include <cstdint>

#include "common/host/shortstring.h"

struct HostCallbacks;

// Host objects (fields, fonts, images, overlays, resources) are 32-bit handles;
// 0 is never a valid object.
using HostHandle = uint32_t;

// A rectangle in page units (1/600 inch): left, top, right, bottom.
struct HostRect {
  int32_t left, top, right, bottom;
};

struct HostPoint {
  int32_t x, y;
};

// A palette entry of a 1-bit image: red, green, blue and a byte left 0.
struct HostPaletteEntry {
  uint8_t red, green, blue, reserved;
};

struct HostRecord {
  void* FilterDocument;      // the input filter's per-document record, its own
  HostCallbacks* Callbacks;  // every host entry is called through this table
  HostHandle ObjectHandle;   // the field a plug-in instance works for; 0 none
  uint8_t Reserved12[4];
  uint8_t Capability16;  // kCapInputFilters
  uint8_t Capability17;  // kCapPageImages
  uint8_t Reserved18;
  uint8_t Capability19;  // kCapViewRect, kCapOverlays19
  uint8_t Reserved20[4];
  uint8_t Capability24;  // kCapOverlays24
  uint8_t Reserved25[7];
};

// Capability bits, each named by the byte that holds it.
inline constexpr uint8_t kCapInputFilters = 0x01;  // Capability16
inline constexpr uint8_t kCapPageImages = 0x20;    // Capability17
inline constexpr uint8_t kCapViewRect = 0x20;      // Capability19
inline constexpr uint8_t kCapOverlays19 = 0x80;    // Capability19, together with
inline constexpr uint8_t kCapOverlays24 = 0x08;    // Capability24

inline bool HostHasInputFilters(const HostRecord* r) { return r && (r->Capability16 & kCapInputFilters); }
inline bool HostHasPageImages(const HostRecord* r) { return r && (r->Capability17 & kCapPageImages); }
inline bool HostHasViewRect(const HostRecord* r) { return r && (r->Capability19 & kCapViewRect); }
// Overlays need both bits: older hosts set only the first.
inline bool HostHasOverlays(const HostRecord* r) {
  return r && (r->Capability19 & kCapOverlays19) && (r->Capability24 & kCapOverlays24);
}
