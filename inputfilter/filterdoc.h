// The document cycle of the input filter: open compiles the control file
// once, every next page runs it once from its start, close frees what the
// document holds. The document's control block lives in the host record's
// FilterDocument slot from open to close; its reader holds the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/host/hostrecord.h"

int32_t FilterOpen(HostRecord* host, std::string_view parameter);
int32_t FilterNextPage(HostRecord* host);
int32_t FilterClose(HostRecord* host);

// The texts of CORVELIN_LMIN_DESCRIPTION, by index.
std::string FilterDescription(int32_t index);
