// Pages written as PNG files. A page at 600 pixels per inch is large (a
// letter page is 5100 x 6600 pixels), so a page is rendered and encoded band
// by band and never held whole, and stored as narrow as its pixels allow:
// pure black and white in 1 bit, greys in 8, anything else in 24-bit colour.
#pragma once

#include <string>
#include <vector>

class LumetaHost;

// Writes page `index` (from 0) of `host` as the PNG file `file`, through a
// temporary file beside it that is renamed into place (an existing file
// keeps its mode). False, with `error` saying why, when it cannot be written.
bool WritePagePng(const LumetaHost& host, int index, const std::string& file, std::string& error);

// Writes pages 0 .. files.size() - 1 of `host` to `files`, several pages at a
// time, each put in place in page order. Returns one entry per page: empty
// when written, else what went wrong. The pages written are always the first
// ones: after the first page that cannot be written, no later page is put in
// place (those are marked kNotWritten). A stop signal (SIGINT, SIGTERM,
// SIGHUP) ends the writing within about a second (see LumetaStopped): a page
// begun is not left half written, nor its temporary file, and the pages not
// written because of it are marked kStoppedWriting.
// A file name left empty is a page written before: it is passed over. At
// most `maxWriters` pages are written at once.
std::vector<std::string> WritePagePngs(const LumetaHost& host, const std::vector<std::string>& files,
                                       size_t maxWriters = 4);
inline constexpr char kStoppedWriting[] = "stopped";
inline constexpr char kNotWritten[] = "an earlier page was not written";
