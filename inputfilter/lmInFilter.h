// The input-filter interface: the exports the host looks up in the input
// filter (extern "C", exactly these names), their answers and the control
// header a control file begins with. Shared by the filter and the host.
#pragma once

#include <cstdint>

#include "common/host/hostrecord.h"
#include "common/host/shortstring.h"
#include "common/host/textchannel.h"

// CORVELIN_LMIN_INIT: the interface identification value.
inline constexpr int32_t kInputFilterInterface = 13402123;  // 0x00CC800B

// CORVELIN_LMIN_OPEN results.
inline constexpr int32_t kOpenDone = 0;
inline constexpr int32_t kOpenNotControlFile = -3;
inline constexpr int32_t kOpenCompileErrors = -2;
inline constexpr int32_t kOpenNoCapability = 1908;

// CORVELIN_LMIN_NEXTPAGE results.
inline constexpr int32_t kPageMade = 0;
inline constexpr int32_t kPageStop = 100;

// CORVELIN_LMIN_CLOSE results: the document was freed, or there was none.
inline constexpr int32_t kCloseDone = 0;
inline constexpr int32_t kCloseNoDocument = -1;

// CORVELIN_LMIN_NUMPAGES: the filter never knows the count in advance.
inline constexpr int32_t kUnknownPageCount = -1;

inline constexpr char kControlHeader[] = "// CORVELIN QV3 CONTROL";

extern "C" {
using CorvelinLminInitFn = int32_t (*)();
using CorvelinLminOpenFn = int32_t (*)(HostRecord* host, const ShortString* parameter);
using CorvelinLminCloseFn = int32_t (*)(HostRecord* host);
using CorvelinLminNextPageFn = int32_t (*)(HostRecord* host);
using CorvelinLminTextFilesFn = int32_t (*)(TextChannel** input, TextChannel** output);
using CorvelinLminDescriptionFn = void (*)(int32_t unused, int32_t index, ShortString* text);
using CorvelinLminDocFlagsFn = int32_t (*)(int32_t unused);
using CorvelinLminNumPagesFn = int32_t (*)(int32_t unused);
using CorvelinLminSetParamFn = bool (*)(int32_t a, int32_t b);
using CorvelinLminEndFn = int32_t (*)(int32_t unused);
}
