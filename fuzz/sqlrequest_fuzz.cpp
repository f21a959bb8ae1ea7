// The SQL service's request reader on arbitrary message bytes: it never
// reads past the text, and whatever it accepts lies within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/pipes/pipeclient.h"
#include "standins/cvsql/sqlrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the service gets it: a message, and the text read out of it.
  const std::string text = PipeMessageText(data, size);
  if (text.size() > kPipeDataSize) std::abort();
  for (const std::string& t : {text, std::string(reinterpret_cast<const char*>(data), size)}) {
    TSqlRequest r;
    if (!ReadSqlRequest(t, r)) continue;
    size_t total = r.name.size();
    for (const TSqlElement& e : r.elements) {
      if (e.kind < TSqlElement::kBoolean || e.kind > TSqlElement::kNumber) std::abort();
      total += e.data.size() + 10;
    }
    if (total > t.size()) std::abort();
    if (r.command == TSqlCommand::kOpen && t.compare(t.size() - r.name.size(), r.name.size(), r.name) != 0) {
      std::abort();
    }
  }
  return 0;
}
