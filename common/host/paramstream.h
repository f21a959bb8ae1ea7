// The param stream: the text through which evaluate.LMP hands a field's
// settings to the configuration editor and gets the saved ones back. On the
// original platform it is an alternate data stream of the document file; here
// it is a sibling file named exactly "DOC:paramFIELD" (":" is legal in a file
// name). Evaluate and the editor both reach it through these routines only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stream's name: the document path, ":param" and the field name, the whole
// cut to 255 bytes (never inside a character). Empty when the cut would reach
// into the document path or the ":param" marker: such a name would address a
// different file, possibly the document itself.
// Empty as well when the field name holds a "/" (it would lead the stream
// into another folder) or FieldNameFault rules it out (a NUL character: the
// system would take the name as ending there, another field's stream).
std::string ParamStreamName(std::string_view documentPath, std::string_view fieldName);

// What rules a field's name out, said of the name ("holds a line break",
// "holds a NUL character"); empty when nothing does. The host refuses such a
// field, and the configuration editor, which gets the document's field names
// one to a line and names the field's stream by its name, refuses it alike.
std::string FieldNameFault(std::string_view fieldName);

// Why ParamStreamName gives no name ("the field name holds a \"/\"", ...);
// empty when it gives one.
std::string ParamStreamNameFault(std::string_view documentPath, std::string_view fieldName);

// Creates or replaces the stream with the lines, each ended by CR LF: the
// text is written to a fresh file in the same folder and renamed into place,
// keeping the old file's mode, so the stream is either whole or as it was;
// a link at the name is replaced, never written through.
// False when it cannot be written, with the errno in `error` when given
// (ENOENT for an empty name). The editor's MRU file is written the same way.
bool WriteParamStream(const std::string& streamName, const std::vector<std::string>& lines, int* error = nullptr);

// The stream's whole text; nothing when it cannot be read, with the errno in
// `error` when given (ENOENT for an empty name). Like every file read as data
// it must be a regular file of bounded size: a folder or a FIFO in its place
// is a stream that cannot be read, never an endless wait; and it must be the
// file of that name itself, as WriteParamStream writes it: a symbolic link
// there is refused (ELOOP), never followed. The MRU file is read the same way.
std::optional<std::string> ReadParamStreamText(const std::string& streamName, int* error = nullptr);

// The first `count` lines of a stream text (a line ends at CR LF, LF or CR),
// each cut to `cut` bytes; lines past the end of the text are empty.
std::vector<std::string> ParamStreamLines(std::string_view text, size_t count, size_t cut = 255);

// The most bytes of a saved value (the expression, or "^" and the control
// file's path) that evaluate's configuration text holds whole beside
// "FLAGS: ", the flags and "EXPR: ", and "DEBUG: Y" when `debug`: the text
// is a short string of 255 bytes, and a longer value would be cut, its
// end lost, and another program run.
size_t ConfigValueRoom(int32_t flags, bool debug);
