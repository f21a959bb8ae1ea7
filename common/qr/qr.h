// The QR Code encoder and the tables, matrix and field arithmetic that the
// reader shares with it.
#pragma once

#include "common/qr/qrmatrix.h"
#include "common/qr/qrtables.h"
#include "common/qr/reedsolomon.h"
#include "common/qr/qrencoder.h"
#include "common/qr/qrblocks.h"
