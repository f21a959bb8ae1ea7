// The client's reading of replies: the pipe message's text, then the SQL
// reply's fields and elements into a list, on arbitrary bytes. Nothing is
// read past the reply and a list never grows beyond its count field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/pipes/pipeclient.h"
#include "engine/builtins/sqlprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = PipeMessageText(data, size);
  if (text.size() > kPipeDataSize) std::abort();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  for (const std::string& reply : {text, raw}) {
    TSqlReplyReader table(reply);
    table.Skip(9);
    const double handle = SqlHandleValue(table.Field(9));
    if (handle > 4294967295.0) std::abort();
    TValueArray row(3, TValue::Number(7));
    table.List(row);
    if (row.size() > 99999) std::abort();
    for (const TValue& v : row) {
      if (v.kind != vkBoolean && v.kind != vkString && v.kind != vkNumber) std::abort();
    }
    TSqlReplyReader next(reply);
    next.Skip(9);
    (void)SqlFlagValue(next.Field(9));
    TValueArray names;
    next.List(names);
    (void)next.Rest();
  }
  return 0;
}
