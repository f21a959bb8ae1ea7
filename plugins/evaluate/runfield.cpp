#include "plugins/evaluate/runfield.h"

#include "common/host/shortstring.h"

// The script engine is not linked into the plug-in yet: until it is, a field's
// action reports that it cannot run and leaves the field value alone.
bool RunFieldScript(PluginInstance& inst) {
  if (!inst.Callbacks || !inst.Callbacks->HostReportMessage) return false;
  const ShortString text = MakeShort("?evaluate: script engine not built in");
  inst.Callbacks->HostReportMessage(inst.Host, 0, &text);
  return false;
}
