// The document cycle of the input filter: open compiles the control file
// once, every next page runs it once from its start, close frees what the
// document holds. The document's control block lives in the host record's
// FilterDocument slot from open to close; its reader holds the program.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/host/hostrecord.h"
#include "common/host/inputfilter.h"

// CORVELIN_LMIN_CLOSE results: the document was freed, or there was none.
inline constexpr int32_t kCloseDone = 0;
inline constexpr int32_t kCloseNoDocument = -1;

// CORVELIN_LMIN_NUMPAGES: the filter never knows the count in advance.
inline constexpr int32_t kUnknownPageCount = -1;

// A failure inside the filter (an exception from the engine, the host's
// entries or the libraries below) is told to the host's log and on the
// standard output as "The input filter failed STAGE: WHAT", never taken for
// the document's normal end.
void ReportFilterFailure(HostRecord* host, const std::string& stage, std::exception_ptr failure) noexcept;

int32_t FilterOpen(HostRecord* host, std::string_view parameter);
int32_t FilterNextPage(HostRecord* host);
int32_t FilterClose(HostRecord* host);

// The texts of CORVELIN_LMIN_DESCRIPTION, by index.
std::string FilterDescription(int32_t index);
