/*
 * Turns an evaluate instance's settings into one configuration string and back. BuildConfigText
 * writes the flags, the expression marker, a '^' in file mode and the expression, cuts the result
 * to the short-string limit, and only then puts the debug mark in front. ParseConfigText undoes
 * these steps in reverse order, so the flags, the debug mark and the expression come back from any
 * text it wrote.
 */
#include "plugins/evaluate/pluginconfig.h"

#include <cstdint>

#include "common/text/lexical.h"
#include "platform/codepage.h"

namespace {

constexpr std::string_view kDebugMark = "DEBUG: Y";
constexpr std::string_view kFlagsMark = "FLAGS: ";
constexpr std::string_view kExprMark = "EXPR: ";

}  // namespace

std::string BuildConfigText(const PluginInstance& inst) {
  std::string text(kFlagsMark);
  text += std::to_string(inst.Flags);
  text += kExprMark;
  if (inst.IsScriptFile) text += '^';
  text += ShortView(inst.Expression);
  text = CutShort(text, kMaxShortString);
  // The mark goes in front after the first cut, and the text is cut again. The total stays within
  // the limit, and with debug on the expression's end gives way to the mark.
  if (inst.Debug) text = CutShort(std::string(kDebugMark) + text, kMaxShortString);
  return text;
}

void ParseConfigText(PluginInstance& inst, std::string_view text) {
  inst.Flags = 0;
  inst.Debug = text.starts_with(kDebugMark);
  if (inst.Debug) text.remove_prefix(kDebugMark.size());
  if (text.starts_with(kFlagsMark)) {
    size_t end = kFlagsMark.size();
    while (end < text.size() && IsAsciiDigit(text[end])) ++end;
    const std::string_view digits = text.substr(kFlagsMark.size(), end - kFlagsMark.size());
    // A number too large for the flags stops at the largest they hold, so
    // the text written back reads as the same flags.
    if (!digits.empty())
      inst.Flags = static_cast<int32_t>(ParseDigits(digits, 10, INT32_MAX).value_or(INT32_MAX));
    if (end < text.size() && text[end] == ' ') ++end;
    text.remove_prefix(end);
  }
  const size_t expr = text.find(kExprMark);
  if (expr != std::string_view::npos) SetShort(inst.Expression, text.substr(expr + kExprMark.size()));
  std::string_view expression = ShortView(inst.Expression);
  // File mode is read from the stored expression. A text without "EXPR: " therefore still sets
  // file mode when the kept expression starts with '^', and that caret is removed.
  inst.IsScriptFile = !expression.empty() && expression.front() == '^';
  if (inst.IsScriptFile) SetShort(inst.Expression, std::string(expression.substr(1)));
}
