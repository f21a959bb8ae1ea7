#include "embeddedpackage.h"

// The assembler takes the package's bytes as they are into a read-only
// section, between two symbols of this program only. The build names the
// file (QV3_PACKAGE_FILE) and compiles this unit again whenever the package
// changes.
#ifndef QV3_PACKAGE_FILE
#error "QV3_PACKAGE_FILE names the package to link in"
#endif

asm(".pushsection .rodata.packinstall_package, \"a\", @progbits\n"
    ".balign 16\n"
    ".globl qv3_package_start\n"
    ".hidden qv3_package_start\n"
    "qv3_package_start:\n"
    ".incbin \"" QV3_PACKAGE_FILE "\"\n"
    ".globl qv3_package_end\n"
    ".hidden qv3_package_end\n"
    "qv3_package_end:\n"
    ".popsection\n");

extern "C" __attribute__((visibility("hidden"))) const uint8_t qv3_package_start[];
extern "C" __attribute__((visibility("hidden"))) const uint8_t qv3_package_end[];

std::span<const uint8_t> EmbeddedPackage() {
  // Two symbols, not one object: their distance is taken as addresses.
  const auto size = reinterpret_cast<uintptr_t>(qv3_package_end) - reinterpret_cast<uintptr_t>(qv3_package_start);
  return {qv3_package_start, static_cast<size_t>(size)};
}
