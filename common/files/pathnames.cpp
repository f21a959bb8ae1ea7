/*
 * Joins a folder and a name, and finds, reads and replaces the extension of a file name, cutting
 * each result short.
 */
#include "common/files/pathnames.h"

#include "common/files/filehandles.h"
#include "common/text/lexical.h"
#include "platform/codepage.h"
#include "platform/paths.h"

std::string TrimUpper(std::string_view s) {
  return AsciiUpperCase(TrimBlanks(s));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  return CutShort(JoinFolderName(folder, name));
}

size_t ExtensionDotPos(std::string_view name) {
  // Scans back from the end: "memo.txt" meets "." at i = 5 and answers 5, while "a.b/c" meets "/"
  // first and answers 0.
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') return i;
    if (IsPathSeparator(c)) return 0;
  }
  return 0;
}

std::string FileExtension(std::string_view name) {
  const size_t dot = ExtensionDotPos(name);
  return dot == 0 ? std::string() : AsciiUpperCase(name.substr(dot));
}

std::string ForceExtension(std::string_view name, std::string_view ext) {
  std::string dotted(ext.substr(0, kMaxExtension));
  if (dotted.empty() || dotted[0] != '.') dotted = CutShort("." + dotted, kMaxExtension);
  std::string_view base = TrimBlanks(name);
  // dot - 1 is the index of the dot itself, so base keeps only the stem before it.
  if (const size_t dot = ExtensionDotPos(base); dot != 0) base = base.substr(0, dot - 1);
  return CutShort(TrimUpper(std::string(base) + dotted));
}
