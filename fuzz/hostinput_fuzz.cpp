// What the host and the document plug-in read from outside: a document file
// of the stand-in host, and a field's stored configuration text, which must
// survive being written back and read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/evaluate/pluginconfig.h"
#include "standins/lumeta/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  LumetaDocument doc;
  std::string error;
  ParseDocument(text, "/nonexistent/doc.json", doc, error);

  PluginInstance inst{};
  ParseConfigText(inst, text.substr(0, kMaxShortString));
  const std::string stored = BuildConfigText(inst);
  PluginInstance back{};
  ParseConfigText(back, stored);
  // Written back and read again, a configuration keeps its flags and mode.
  if (back.Flags != inst.Flags || back.Debug != inst.Debug || back.IsScriptFile != inst.IsScriptFile) std::abort();
  if (BuildConfigText(back) != stored) std::abort();
  return 0;
}
