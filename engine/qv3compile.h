// The QV3 script engine.
#pragma once

#include "engine/builtins.h"
#include "engine/compiler.h"
#include "engine/corebuiltins.h"
#include "engine/errorecho.h"
#include "engine/executor.h"
#include "engine/numbers.h"
#include "engine/output.h"
#include "engine/quote.h"
#include "engine/scanner.h"
#include "engine/tcb.h"
#include "engine/ttext.h"
