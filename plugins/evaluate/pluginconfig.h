// The configuration text of an evaluate field, as the host stores it:
// optional "DEBUG: Y", then "FLAGS: ", the flags in decimal, "EXPR: ", "^" in
// file mode and the expression or control-file path, all run together.
#pragma once

#include <string>
#include <string_view>

#include "common/host/plugininterface.h"

// The text for the instance, at most 255 bytes.
std::string BuildConfigText(const PluginInstance& inst);

// Sets Flags, Debug, Expression and IsScriptFile from the text. A text without
// "EXPR: " keeps the instance's expression.
void ParseConfigText(PluginInstance& inst, std::string_view text);
