// The stand-in host's document: pages (size in 1/600 inch, an optional page
// image) and named fields with rectangles, values, the plug-in that works
// them out and its stored configuration text. Kept in a JSON file (README).
#pragma once

#include <QImage>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/hostrecord.h"

struct LumetaPage {
  int width = 0;
  int height = 0;
  std::string image;  // the image file's full path, empty for none
};

struct LumetaField {
  std::string name;
  int page = 1;  // counted from 1
  HostRect rect{};
  std::string value;
  std::string plugin;                 // file name in the plug-in folder, empty for none
  std::optional<std::string> config;  // the plug-in's stored configuration text
  std::vector<LumetaField> children;
};

struct LumetaDocument {
  std::string path;  // the document file's absolute path
  std::vector<LumetaPage> pages;
  std::vector<LumetaField> fields;
  // Keys the format does not know ("vale" for "value"), each as
  // "field 2 (\"TOTAL\"): unknown key \"vale\"": read past, and told, so
  // that a misspelt key does not pass for a value that is simply not there.
  std::vector<std::string> unknownKeys;
};

// Loads and checks a document. On failure `error` names the file and what is
// wrong, and the result is false.
bool LoadDocument(const std::string& path, LumetaDocument& doc, std::string& error);

// The same over the file's text; `path` names the document in messages and
// is the folder page images are taken relative to.
bool ParseDocument(const std::string& text, const std::string& path, LumetaDocument& doc, std::string& error);

// Stores a field's new configuration text in the document file, leaving
// everything else in the file as it was.
bool StoreFieldConfig(const std::string& path, const std::string& fieldName, const std::string& config,
                      std::string& error);

// The whole text of a file the commands read (a document, a control file),
// or its first `count` bytes. On failure `error` names the file and says
// why: a folder, or the system's reason it cannot be read.
bool ReadFileText(const std::string& path, std::string& text, std::string& error, size_t count = SIZE_MAX);

// Reads and decodes a page image through `bytes`: empty, or why it cannot be
// drawn ("cannot be read (...)", "is not a PNG or PBM image", "is damaged or
// cut short", "is too large (W x H pixels)"). Like every data file it must
// be a regular file.
std::string ReadPageImage(const std::string& path, std::string& bytes, QImage& image);

// A name or key from a document or the command line as lumeta's messages
// show it: in double quotes, with control characters (which a terminal would
// obey), quotes and backslashes escaped as in JSON ("\u001b", "\""), and a
// byte that is not UTF-8 as "\xff".
std::string QuotedForLog(std::string_view text);
// A plug-in's message or status text as lumeta shows it: a byte that is not
// UTF-8 as its Windows-1252 character, control characters escaped as
// QuotedForLog escapes them, no quotes, so that a field name or a script's
// text within it never reaches the terminal raw.
std::string ShownOnTerminal(std::string_view text);

// The field of that name anywhere in the tree, or null.
LumetaField* FindDocumentField(LumetaDocument& doc, const std::string& name);
