#include "plugins/symscan/lmp/symscanaction.h"

// The QR reader is not linked into the plug-in yet: until it is, a field that
// is read gets "?" and the reason goes to the host's log, as for any field
// whose symbol cannot be read.
void ReadFieldSymbol(const PluginInstanceHead& inst, const HostRect&, ShortString* status, int32_t statusCapacity) {
  if (!inst.Callbacks) return;
  ShortString name{};
  inst.Callbacks->HostGetObjectName(inst.ObjectHandle, &name);
  const ShortString unknown = MakeShort("?");
  inst.Callbacks->HostSetFieldValue(0, &name, &unknown);
  if (status) SetShort(*status, "?symscan: QR reader not built in", static_cast<uint8_t>(statusCapacity));
  const ShortString report = status ? *status : MakeShort("");
  inst.Callbacks->HostReportMessage(inst.Host, 0, &report);
}
