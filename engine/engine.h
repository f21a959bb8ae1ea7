// The QV3 script engine: everything a creator of a control block (the console
// runner, the document plug-in, the input filter, the configuration editor)
// uses. Code outside engine/ includes this header only.
#pragma once

#include "engine/builtins/numbertext.h"
#include "engine/builtins/sqlservice.h"
#include "engine/builtins/textfile.h"
#include "engine/builtintable.h"
#include "engine/compiler.h"
#include "engine/controlblock.h"
#include "engine/corebuiltins.h"
#include "engine/debugger.h"
#include "engine/errorecho.h"
#include "engine/executor.h"
#include "engine/generalformat.h"
#include "engine/output.h"
#include "engine/quoteliteral.h"
#include "engine/scanner.h"
#include "engine/scripttext.h"
