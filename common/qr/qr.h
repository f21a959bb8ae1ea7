// The QR Code encoder and the tables, matrix and field arithmetic that the
// reader shares with it.
#pragma once

#include "common/qr/QRStructure.h"
#include "common/qr/totem.h"
#include "common/qr/uRS.h"
#include "common/qr/uqrgen.h"
#include "common/qr/utopo.h"
