// Reads the QR code in a field's region of the page and stores its text as
// the field's value ("?" and a report when it cannot).
#pragma once

#include "common/host/plugininterface.h"

void ReadFieldSymbol(const PluginInstanceHead& inst, const HostRect& field, ShortString* status,
                     int32_t statusCapacity);
