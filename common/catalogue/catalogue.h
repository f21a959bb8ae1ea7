// The message catalogue: translations of the system's messages, read from
// catalogue files (BASE.MSG in the host program's folder, tagged database
// files) for up to two chosen languages, and the "@" expansion of message
// templates with integer arguments. Two catalogues are asked in turn: the
// one named after the host program, then "CORVELIN".
//
// A catalogue that is missing leaves texts unchanged. One that cannot be read,
// is no database file, or is malformed or cut short is not used from then
// on: its fault goes to standard error as one line that names the file, and
// texts come back unchanged. Nothing here raises or ends the process.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue/cvdata.h"

inline constexpr int32_t kEnglishCode = 44;  // the built-in English, stored as 0
inline constexpr uint32_t kOemCodePage = 437;
inline constexpr size_t kMaxCodePages = 50;
inline constexpr size_t kMaxKeyPositions = 4;
inline constexpr size_t kMaxBuckets = 255;
inline constexpr size_t kMaxHostCatalogueName = 64;
inline constexpr size_t kMaxTranslation = 254;
inline constexpr char kCorvelinCatalogue[] = "CORVELIN";
inline constexpr char kCatalogueExtension[] = ".MSG";
inline constexpr char kLanguageSetting[] = "CVLANG";
inline constexpr char kMessageSection[] = " ";

// Modes of the language state.
enum : int { cmKeysOnly = 0, cmNotChosen = 1, cmEverything = 2 };

struct CatalogueSlot {
  std::unique_ptr<DbFileRecord> reader;
  uint8_t languages = 0;  // bit p: serves language position p
  std::array<uint32_t, 3> codePages{kOemCodePage, kOemCodePage, kOemCodePage};
  int64_t dictionary = 0;    // where the dictionary's contents begin
  int64_t sectionStart = 0;  // where the message section's elements begin
  std::vector<uint8_t> keyPositions;
  std::vector<int64_t> buckets;  // absolute file positions
  std::string section = "?";
  std::string baseName;
  bool loaded = false;
};

// Slot 1 (index 0) is the host program's catalogue, slot 2 "CORVELIN".
extern std::array<CatalogueSlot, 2> CatalogueSlots;
// Chosen language codes of positions 0, 1 and 2 (2 the first choice).
extern std::array<int32_t, 3> ChosenLanguages;
extern uint8_t WantedPositions;
extern int CatalogueMode;
std::string& HostCatalogueName();
extern std::string PluralSuffix;
// The folder the catalogue files are looked for in: the host program's
// folder (ExeFolder). Tests point it elsewhere.
using TCatalogueFolder = std::string (*)();
extern TCatalogueFolder CatalogueFolder;

// Back to the state of a process that has translated nothing yet; the
// default message hook is put back.
void ResetMessageCatalogue();

void ChooseLanguages(int32_t preset);
void SetCatalogueLanguage(int32_t code, int n);
void SetHostCatalogueName(std::string_view name);
// slot: 1 or 2.
void LoadMessageCatalogue(int slot, std::string_view baseName);
void SeekDictionaryBucket(int slot, std::string_view key);
void FreeBucketTable(int slot);
// The translation, or the text unchanged (at most 255 bytes). It has the
// form of the message hook and is installed as it.
std::string TranslateCatalogueText(std::string_view text);

// One integer argument of a message; lists run in argument order.
struct MessageArg {
  MessageArg* next = nullptr;
  uint8_t kind = 0;  // 0: integer
  int32_t value = 0;
};
// Lists are built last argument first; ExpandMessageArgs frees them.
MessageArg* NewIntArg(int32_t value, MessageArg* next);
MessageArg* NewLastIntArg(int32_t value);
inline MessageArg* LastIntArg(int32_t value) { return NewLastIntArg(value); }
void FreeMessageArgs(MessageArg* args);

// Copies the template into result with every "@" code replaced; with the
// write flag the output goes to textFile as lines. Frees the arguments.
void ExpandMessageArgs(std::FILE* textFile, bool write, std::string& result, MessageArg* args,
                       std::string_view templ);
// The template translated, then expanded (write flag off).
void FormatCatalogueMessage(std::string_view templ, MessageArg* args, std::string& result);
std::string FormatCatalogueMessage(std::string_view templ, MessageArg* args);
