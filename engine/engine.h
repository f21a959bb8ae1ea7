// The QV3 script engine.
#pragma once

#include "engine/builtintable.h"
#include "engine/compiler.h"
#include "engine/corebuiltins.h"
#include "engine/errorecho.h"
#include "engine/executor.h"
#include "engine/generalformat.h"
#include "engine/output.h"
#include "engine/quoteliteral.h"
#include "engine/scanner.h"
#include "engine/controlblock.h"
#include "engine/scripttext.h"
