// The CRC-32 of the zip format (reflected polynomial 0xEDB88320, start value
// 0xFFFFFFFF, result inverted), by which every installed file is checked
// against the package.
#pragma once

#include <cstdint>
#include <string_view>

// One byte through the table: the running value before inversion.
uint32_t UpdateCrc32(uint8_t b, uint32_t v);

// The CRC-32 of a whole file, read in 256-byte blocks; 0 for a file that
// cannot be opened (and for an empty one).
uint32_t FileCrc32(std::string_view path);

// The CRC-32 of an open file from its first byte, whatever its permission
// bits (a file may be checked before its mode is applied); false when it
// cannot be read.
bool DescriptorCrc32(int fd, uint32_t& crc);
