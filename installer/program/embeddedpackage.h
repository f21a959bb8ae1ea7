// The package linked into packinstall: the program alone installs, and the
// elevated second run finds the same bytes without any file beside it.
#pragma once

#include <cstdint>
#include <span>

std::span<const uint8_t> EmbeddedPackage();
