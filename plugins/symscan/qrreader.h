// The QR reader of symscan: finds an upright QR Code symbol in a pixel grid,
// samples its modules ("#" dark, " " light), reads the format information,
// corrects the codeword blocks and decodes the data segments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/qr/qrmatrix.h"
#include "plugins/symscan/pixelgrid.h"

// Outcome texts of the reader.
inline constexpr std::string_view kQrNoSymbol = "QRCode READ ERROR - Could not locate symbol";
inline constexpr std::string_view kQrNoFormat =
    "QRCode READ ERROR - Could not decode format information";
inline constexpr std::string_view kQrUnsupportedMode = "Unsupported Mode #";
// The symbol was found and corrected, but its data runs past the codewords
// or out of its character set.
inline constexpr std::string_view kQrInvalidData = "QRCode READ ERROR - Symbol data invalid";
// The reader gave up.
inline constexpr std::string_view kQrNotFound = "?QRCODE 2D barcode not found";

// True when the pixels at (row, column - 1 .. column + 1) all equal ch;
// false when any lies outside the grid.
bool ThreeWideMatch(const TPixelGrid& grid, int row, int column, char ch);

// The version of the symbol found in the pixel grid, its modules sampled into
// modules ("#" dark, " " light); 0 when no symbol was found.
int LocateSymbol(const TPixelGrid& grid, TStructure& modules);

// The QrFormatWords index (level code x 8 + mask) of the module grid, from the
// split copy or else the copy around the top-left finder.
bool ReadFormatInfo(int& index, const TStructure& modules);

// Reads the symbol in the pixel grid. uncorrectable counts the blocks that
// could not be corrected (their data is decoded as received); failed with
// text the message, else text the decoded bytes of every segment up to the
// terminator. corrected, mode (of the first segment), level and version are
// informative.
void DecodeSymbol(const TPixelGrid& grid, int& uncorrectable, int& corrected, uint8_t& mode,
                  uint8_t& level, int& version, bool& failed, std::string& text);
