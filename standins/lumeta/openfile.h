// `lumeta open`: a file opened through the input filter, page by page.
#pragma once

#include <iosfwd>
#include <string>

// Default page of the filter's documents: US Letter in 1/600 inch.
inline constexpr int kFilterPageWidth = 5100;
inline constexpr int kFilterPageHeight = 6600;
// Pages asked for when the command line sets no limit: a script that never
// halts makes pages for as long as the host asks.
inline constexpr int kDefaultPageLimit = 1000;

// Loads the filter at `filterPath`, opens `file` with the parameter text and
// asks for at most `maxPages` pages; prints {"pages": N} and, with `outDir`,
// writes each page as outDir/page-NNN.png. Exit codes as the other commands;
// a document the filter refuses (not a control file, compile errors) or
// whose making it reports as failed (a message to the host's log: a
// run-time error, a failure inside the filter) gives 1.
int OpenFile(const std::string& file, const std::string& parameters, int maxPages, const std::string& outDir,
             const std::string& filterPath, std::ostream& out, std::ostream& err);

// The filter beside the program.
std::string DefaultFilterPath();
