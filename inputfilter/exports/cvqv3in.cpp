// CVQV3in: the input filter's exports. The host calls them with its own
// conventions, so nothing may escape them: every export catches what the
// engine or the library below might throw, tells the host what failed and
// answers its failure value.
#include "common/host/textchannel.h"
#include "inputfilter/documentcycle.h"

#define QV3_EXPORT extern "C" __attribute__((visibility("default")))

QV3_EXPORT int32_t CORVELIN_LMIN_INIT() {
  return kFilterIdentification;
}

QV3_EXPORT int32_t CORVELIN_LMIN_OPEN(HostRecord* host, const ShortString* parameter) {
  try {
    return FilterOpen(host, parameter ? ShortView(*parameter) : std::string_view());
  } catch (...) {
    ReportFilterFailure(host, "opening the document", std::current_exception());
    return kFilterCompileErrors;
  }
}

QV3_EXPORT int32_t CORVELIN_LMIN_CLOSE(HostRecord* host) {
  try {
    return FilterClose(host);
  } catch (...) {
    ReportFilterFailure(host, "closing the document", std::current_exception());
    return kCloseNoDocument;
  }
}

QV3_EXPORT int32_t CORVELIN_LMIN_NEXTPAGE(HostRecord* host) {
  try {
    return FilterNextPage(host);
  } catch (...) {
    ReportFilterFailure(host, "making a page", std::current_exception());
    return kFilterStop;
  }
}

QV3_EXPORT int32_t CORVELIN_LMIN_TEXTFILES(TextChannel** input, TextChannel** output) {
  if (input) *input = StandardInputChannel();
  if (output) *output = StandardOutputChannel();
  return 0;
}

QV3_EXPORT void CORVELIN_LMIN_DESCRIPTION(int32_t, int32_t index, ShortString* text) {
  if (!text) return;
  text->len = 0;
  try {
    SetShort(*text, FilterDescription(index));
  } catch (...) {
  }
}

QV3_EXPORT int32_t CORVELIN_LMIN_DOCFLAGS(int32_t) {
  return 0;
}

QV3_EXPORT int32_t CORVELIN_LMIN_NUMPAGES(int32_t) {
  return kUnknownPageCount;
}

// The filter takes no settings from the host; it only answers whether the
// call was one it accepts.
QV3_EXPORT bool CORVELIN_LMIN_SETPARAM(int32_t, int32_t b) {
  return b == 0;
}

QV3_EXPORT int32_t CORVELIN_LMIN_END(int32_t) {
  return 0;
}
