// The input filter's exports as the host calls them (extern "C", these
// names). The host loads the filter, checks its identification value, takes
// over its text channels, then opens a document, asks for pages until the
// filter answers kFilterStop, and closes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/host/hostrecord.h"
#include "common/host/shortstring.h"
#include "common/host/textchannel.h"

inline constexpr int32_t kFilterIdentification = 0x00CC800B;
// CORVELIN_LMIN_OPEN results.
inline constexpr int32_t kFilterOpened = 0;
inline constexpr int32_t kFilterNotControlFile = -3;
inline constexpr int32_t kFilterCompileErrors = -2;
inline constexpr int32_t kFilterNoCapability = 1908;
// The first line of every control file, after an optional UTF-8 byte-order
// mark: a file without it is not a control file. The filter reads that line
// up to its first CR or LF; the host may look before it offers a file.
inline constexpr std::string_view kControlHeader = "// CORVELIN QV3 CONTROL";
inline bool IsControlHeader(std::string_view firstLine) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (firstLine.starts_with(kByteOrderMark)) firstLine.remove_prefix(kByteOrderMark.size());
  return firstLine == kControlHeader;
}
// CORVELIN_LMIN_NEXTPAGE results.
inline constexpr int32_t kFilterPageMade = 0;
inline constexpr int32_t kFilterStop = 100;

extern "C" {
using LminInitFn = int32_t (*)();
using LminOpenFn = int32_t (*)(HostRecord* host, const ShortString* parameters);
using LminCloseFn = int32_t (*)(HostRecord* host);
using LminNextPageFn = int32_t (*)(HostRecord* host);
using LminTextFilesFn = int32_t (*)(TextChannel** input, TextChannel** output);
using LminDescriptionFn = void (*)(int32_t ignored, int32_t index, ShortString* text);
using LminDocFlagsFn = int32_t (*)(int32_t ignored);
using LminNumPagesFn = int32_t (*)(int32_t ignored);
using LminSetParamFn = bool (*)(int32_t a, int32_t b);
using LminEndFn = int32_t (*)(int32_t ignored);
}
