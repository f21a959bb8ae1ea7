/*
 * Printable bytes go in quoted runs; each other byte closes the run and becomes a decimal #code.
 */
#include "engine/quoteliteral.h"

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  bool quoted = false;
  for (unsigned char c : text) {
    if (c < 32 || c > 126) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(c);
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      out += static_cast<char>(c);
      // A quote inside a run is doubled.
      if (c == '\'') out += '\'';
    }
  }
  if (quoted) out += '\'';
  return out;
}
