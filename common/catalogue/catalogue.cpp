/*
 * Translates message texts through up to two catalogue files, and expands "@" codes in message
 * templates. ChooseLanguages turns the language setting into ChosenLanguages through
 * SetCatalogueLanguage, then installs TranslateCatalogueText as the message hook. Each hook call
 * runs Translate, which loads a slot on its first use with LoadMessageCatalogue and then searches
 * it with SearchSlot. The slots, the chosen languages, WantedPositions, CatalogueMode and
 * PluralSuffix are shared file-scope state, and the loaders put DbCurrentReader back so that a
 * caller in the middle of a read keeps its reader. FormatCatalogueMessage translates a template
 * and then gives it, with its argument list, to ExpandMessageArgs, which frees that list.
 */
#include "common/catalogue/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>

#include "common/console/console.h"
#include "common/files/errortext.h"
#include "common/settings/settings.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"
#include "platform/profile.h"
#include "platform/syserror.h"

std::array<CatalogueSlot, 2> CatalogueSlots;
std::array<int32_t, 3> ChosenLanguages{0, 0, 0};
// Bit p is set once position p has been given a language. A slot's languages only ever gain bits 1
// and 2, so bit 0, which is set from the start, never lets a slot be searched on its own.
uint8_t WantedPositions = 1;
// Starting as cmNotChosen makes the first Translate call run ChooseLanguages(0).
int CatalogueMode = cmNotChosen;
// Added by "@$" when its argument is not 1; Translate sets it back to "s" on every call.
std::string PluralSuffix = "s";
TCatalogueFolder CatalogueFolder = ExeFolder;

namespace {

// These two statuses, together with an empty name, count as a missing catalogue, which is reported
// to nobody.
constexpr int32_t kMissingFile = 2;
constexpr int32_t kMissingPath = 3;
constexpr size_t kMaxSlotName = 8;
// kMaxPad caps the field width of "@I" and "@X", and kMaxCodeNumber caps any number written before
// a code.
constexpr size_t kMaxPad = 200;
constexpr int64_t kMaxCodeNumber = 1000000000;
// More repetitions than this could not change a result of 255 bytes; the
// cap keeps a huge count from a file from spinning.
constexpr int64_t kMaxRepeats = 65535;

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(std::string text, size_t count) {
  // Only bytes that start a character are counted. For "aé b" with count 2, the lead byte of é
  // makes seen 2 and its 0xA9 byte is skipped, so the loop breaks at the space with at = 3 and
  // gives "aé". A shorter text is returned whole.
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen++ == count) break;
  }
  text.resize(at);
  return text;
}

// The languages Windows numbers, as telephone country codes.
int32_t LanguageCode(uint16_t language) {
  // Any language not listed here gives 0.
  switch (language) {
    case 2: return 359;
    case 5: return 420;
    case 6: return 45;
    case 7: return 49;
    case 8: return 30;
    case 10: return 34;
    case 11: return 358;
    case 12: return 33;
    case 14: return 36;
    case 15: return 354;
    case 16: return 39;
    case 19: return 31;
    case 20: return 47;
    case 21: return 48;
    case 22: return 351;
    case 24: return 40;
    case 25: return 7;
    case 26: return 385;
    case 27: return 421;
    case 29: return 46;
    case 31: return 90;
    case 36: return 386;
    default: return 0;
  }
}

// The flush makes the line appear at once, before any later output.
void ReportFault(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Slot 1 maps to index 0; every other number maps to index 1.
CatalogueSlot& Slot(int slot) { return CatalogueSlots[slot == 1 ? 0 : 1]; }

// A key is any text that starts with '^', or exactly three characters: an upper-case letter
// followed by two upper-case letters or digits. "E01" is a key; "e01" and "E0" are not.
bool IsCatalogueKey(std::string_view text) {
  if (!text.empty() && text[0] == '^') return true;
  if (text.size() != 3 || text[0] < 'A' || text[0] > 'Z') return false;
  for (size_t i = 1; i < 3; ++i)
    if (!((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= '0' && text[i] <= '9'))) return false;
  return true;
}

// Reads the codes of a LANGUAGES or CODEPAGES entry: type 6, class 1.
std::vector<int32_t> ReadCodeList(size_t keep) {
  // Every element is read so that the reader ends after the list, even when only `keep` codes are
  // kept.
  ExpectItemTag(dtVarInt, dcCounted);
  ElementIterator it;
  BeginElements(it, dtVarInt, dcCounted);
  std::vector<int32_t> codes;
  bool more = false;
  for (NextElement(it, more); more; NextElement(it, more)) {
    const int32_t v = ReadVarInt();
    if (codes.size() < keep) codes.push_back(v);
  }
  return codes;
}

std::string CatalogueFile(std::string_view baseName) {
  // With a base name the file is the catalogue folder plus NAME.MSG, for example "CORVELIN" gives
  // folder + "CORVELIN.MSG".
  if (!baseName.empty()) return CatalogueFolder() + std::string(baseName) + kCatalogueExtension;
  // No base name: this module's own name. The folder keeps its case, which
  // matters on this file system; the name is upper-cased as everywhere.
  std::string module;
  // A failed lookup of the module name gives an empty file name, which LoadMessageCatalogue never
  // tries to open.
  if (ModuleFileName(module) != 0) return {};
  const size_t slash = module.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : module.substr(0, slash + 1);
  // For "/opt/app/tool.bin" this gives folder "/opt/app/" and name "tool", which becomes "TOOL"
  // and then "/opt/app/TOOL.MSG".
  std::string name = module.substr(folder.size());
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return folder + name + kCatalogueExtension;
}

// The search of one catalogue for text.
void SearchSlot(int slot, std::string_view text, int& best, std::string& translation, uint32_t& codePage) {
  CatalogueSlot& s = Slot(slot);
  SelectReader(s.reader.get());
  // section starts as "?", so the first lookup takes this branch: it finds the message section
  // from the dictionary and records where its elements begin. Later lookups go straight to the
  // key's bucket.
  if (s.section != kMessageSection) {
    // Any old table is dropped, because the section is now read again from its start, where the
    // table will be met anew.
    FreeBucketTable(slot);
    SeekReader(s.dictionary);
    if (!FindSection(kMessageSection)) return;
    ExpectItemTag(dtTagged, dcListed);
    s.section = kMessageSection;
    s.sectionStart = ReaderPosition();
  } else {
    SeekDictionaryBucket(slot, text);
  }
  // A bucket may lead back to the table: a second table in one lookup ends it.
  bool tableRead = false;
  while (MoreEntries()) {
    int type = 0, cls = 0;
    ReadItemTag(type, cls);
    // A key-positions entry replaces the hash recipe. Buckets built with the old recipe would lead
    // to the wrong place, so they are cleared.
    if (type == dtBytes && cls == dcOne) {
      const int32_t n = ReadVarInt();
      if (n < 0 || n > static_cast<int32_t>(kMaxKeyPositions)) return;
      s.buckets.clear();
      s.keyPositions.clear();
      for (int32_t i = 0; i < n; ++i) s.keyPositions.push_back(DbReadByte());
    } else if (type == dtWords && cls == dcCounted) {
      if (tableRead) return;
      tableRead = true;
      // Bucket offsets are relative to the position before the count; each one must lie inside the
      // file. The loop then continues at the key's bucket.
      const int64_t base = ReaderPosition();
      const int32_t count = ReadVarInt();
      if (count < 1 || count > static_cast<int32_t>(kMaxBuckets)) return;
      s.buckets.clear();
      const int64_t size = s.reader->fileSize;
      for (int32_t i = 0; i < count; ++i) {
        const int64_t at = base + DbReadLongWord();
        if (at >= size) {
          s.buckets.clear();
          RaiseFormatError("Number out of range");
        }
        s.buckets.push_back(at);
      }
      SeekDictionaryBucket(slot, text);
    } else if (cls == dcChunked && (type == dtString || type == dtString2)) {
      ElementIterator it;
      BeginElements(it, type, cls);
      std::vector<std::pair<int64_t, std::string>> elements;
      bool more = false;
      for (NextElement(it, more); more; NextElement(it, more)) elements.emplace_back(it.index, DbReadShortString());
      const bool match = std::any_of(elements.begin(), elements.end(),
                                     [&](const auto& e) { return e.first == 0 && e.second == text; });
      // Entries for other keys are passed over by reading them, since all their elements were
      // already consumed.
      if (!match) continue;
      for (const auto& [index, value] : elements) {
        if (index == 0) continue;
        const int64_t code = index == kEnglishCode ? 0 : index;
        // Only positions above best are tried, from 2 down. If slot 1 already gave best = 1, slot
        // 2 can only win with the first choice, position 2.
        for (int p = 2; p > best; --p) {
          if (ChosenLanguages[p] == code) {
            best = p;
            translation = value;
            codePage = s.codePages[p];
            break;
          }
        }
      }
      // The first entry whose key matches ends the search of this slot, even when none of its
      // languages is chosen.
      return;
    } else {
      // Any other tag, such as the end of the section or an unknown item, leaves this slot with
      // nothing found.
      return;
    }
  }
}

std::string Translate(std::string_view text) {
  if (CatalogueMode == cmNotChosen) ChooseLanguages(0);
  DbFileRecord* remembered = DbCurrentReader;
  // CutShort keeps the result within the 255 bytes the header promises, also when nothing is
  // translated.
  std::string result = CutShort(text);
  PluralSuffix = "s";
  // In keys-only mode only catalogue keys are looked up; cmEverything looks up any non-empty text.
  if (!IsCatalogueKey(text) && !(CatalogueMode == cmEverything && !text.empty())) return result;
  int best = -1;
  std::string translation;
  uint32_t codePage = kOemCodePage;
  // Slot 2 is asked only while the first choice (position 2) is still unmatched.
  for (int slot = 1; slot <= 2 && best < 2; ++slot) {
    CatalogueSlot& s = Slot(slot);
    // loaded is set even when opening fails, so a missing catalogue is tried only once per process
    // or reset.
    if (!s.loaded) LoadMessageCatalogue(slot, slot == 1 ? std::string_view(HostCatalogueName()) : kCorvelinCatalogue);
    // A slot is skipped when it has no reader or serves no wanted language position.
    if (!s.reader || (s.languages & WantedPositions) == 0) continue;
    try {
      SearchSlot(slot, text, best, translation, codePage);
    } catch (const std::exception& e) {
      // A malformed or cut short catalogue is not used again.
      ReportFault(e.what());
      // The reader being destroyed must not be restored as current afterwards.
      if (remembered == s.reader.get()) remembered = nullptr;
      s.reader.reset();
      s.buckets.clear();
    }
  }
  if (best >= 0) {
    // The host's text is UTF-8, whatever code page the catalogue wrote in;
    // the cut counts characters of the text, so a character whose bytes
    // straddle it (in UTF-8 or a double-byte code page) is kept whole or not
    // at all, never turned into a stray byte.
    result = CutShort(FirstCharacters(CodePageToAnsi(codePage, translation), kMaxTranslation));
  }
  // The caller's current reader comes back, because searching selected the catalogue's reader.
  DbCurrentReader = remembered;
  return result;
}

}  // namespace

void ResetMessageCatalogue() {
  // Clearing loaded makes the next translation open each catalogue again.
  for (CatalogueSlot& s : CatalogueSlots) s = CatalogueSlot();
  ChosenLanguages = {0, 0, 0};
  WantedPositions = 1;
  CatalogueMode = cmNotChosen;
  PluralSuffix = "s";
  MessageHook = DefaultMessageHook;
}

void ChooseLanguages(int32_t preset) {
  const std::string setting = LookupSetting(kLanguageSetting);
  int n = 0;
  bool gave = false;
  int64_t number = 0;
  // Digits build a number capped at INT32_MAX. A space or comma ends it, and any other character
  // throws away the digits so far. For "49, 33" the calls are (49, 1) and then (33, 2), and zeros
  // are skipped.
  for (const char c : setting) {
    if (c >= '0' && c <= '9') {
      number = std::min<int64_t>(number * 10 + (c - '0'), INT32_MAX);
    } else if (c == ' ' || c == ',') {
      if (number != 0) {
        SetCatalogueLanguage(static_cast<int32_t>(number), ++n);
        gave = true;
      }
      number = 0;
    } else {
      number = 0;
    }
  }
  if (number != 0) {
    SetCatalogueLanguage(static_cast<int32_t>(number), ++n);
    gave = true;
  }
  // With no number in the setting and no preset, the user's system language (low 10 bits) goes
  // through LanguageCode. Otherwise the preset is used as given, even 0.
  const int32_t code = !gave && preset == 0 ? LanguageCode(SysUserDefaultLanguage() & 0x3FF) : preset;
  // This last call takes the next position. After one given number it fills position 1; after two
  // it goes to n = 3, which only sets the mode.
  SetCatalogueLanguage(code, ++n);
  MessageHook = TranslateCatalogueText;
}

void SetCatalogueLanguage(int32_t code, int n) {
  // n = 1 gives position 2, the first choice, and n = 2 gives position 1. Other n store nothing.
  const int position = 3 - n;
  if (position == 1 || position == 2) {
    // English is kept as 0, the built-in text, so it alone does not switch to translating
    // everything.
    const int32_t stored = code == kEnglishCode ? 0 : code;
    ChosenLanguages[static_cast<size_t>(position)] = stored;
    WantedPositions = static_cast<uint8_t>(WantedPositions | 1 << position);
    if (stored != 0) CatalogueMode = cmEverything;
  }
  // Any call leaves at least keys-only mode.
  if (CatalogueMode == cmNotChosen) CatalogueMode = cmKeysOnly;
}

std::string& HostCatalogueName() {
  // Set from a plug-in's load step, which may run before this unit's own
  // initialisation: made on first use, it is ready whenever that comes.
  static std::string name;
  return name;
}

void SetHostCatalogueName(std::string_view name) {
  HostCatalogueName() = std::string(name.substr(0, kMaxHostCatalogueName));
}

void LoadMessageCatalogue(int slot, std::string_view baseName) {
  CatalogueSlot& s = Slot(slot);
  // The slot is cleared and marked loaded first, so a failure below is not retried by Translate.
  s = CatalogueSlot();
  s.loaded = true;
  s.baseName = std::string(baseName.substr(0, kMaxSlotName));
  // The caller's reader and status are saved here and put back at the end, since opening and
  // reading change both.
  DbFileRecord* const previous = DbCurrentReader;
  const int32_t previousStatus = DbStatus;
  const std::string file = CatalogueFile(baseName);
  try {
    // kDbQuiet keeps OpenDbFile from printing its own line; the cases worth reporting are reported
    // below.
    if (!file.empty()) s.reader = OpenDbFileByName(file, kDbQuiet);
    if (!s.reader) {
      // A missing catalogue is the usual case and says nothing.
      if (DbStatus == kDbStatusNotDatabase)
        ReportFault(file + " is not a Corvelin database file!");
      else if (DbStatus == kDbStatusNotRegular || DbStatus == kDbStatusFolder)
        ReportFault(file + ": " + SysDataFileErrorText(DbStatus == kDbStatusFolder ? EISDIR : EINVAL));
      else if (DbStatus != 0 && DbStatus != kMissingFile && DbStatus != kMissingPath && DbStatus != kDbStatusNoName)
        ReportFault(FileErrorText(DbStatus, file));
    } else {
      SelectReader(s.reader.get());
      const int64_t first = ReaderPosition();
      std::vector<int32_t> codePages;
      std::string name;
      int32_t size = 0;
      // An optional first entry CODEPAGES pairs its k-th code page with the k-th language of
      // LANGUAGES. Without it the reader is rewound so FindSection also sees the first entry.
      if (MoreEntries()) ReadNameAndSize(name, size);
      if (name == "CODEPAGES")
        codePages = ReadCodeList(kMaxCodePages);
      else
        SeekReader(first);
      // A catalogue without LANGUAGES is dropped and never searched.
      if (!FindSection("LANGUAGES")) {
        s.reader.reset();
      } else {
        const std::vector<int32_t> codes = ReadCodeList(SIZE_MAX);
        // For LANGUAGES 49,33 and CODEPAGES 1252, with ChosenLanguages {0, 33, 49}: 49 sets bit 2
        // with code page 1252, and 33 sets bit 1 with kOemCodePage because the code page list is
        // too short.
        for (size_t k = 0; k < codes.size(); ++k) {
          for (int p = 1; p <= 2; ++p) {
            if (ChosenLanguages[static_cast<size_t>(p)] != codes[k]) continue;
            s.languages = static_cast<uint8_t>(s.languages | 1 << p);
            s.codePages[static_cast<size_t>(p)] =
                k < codePages.size() ? static_cast<uint32_t>(codePages[k]) : kOemCodePage;
          }
        }
        // The dictionary is searched from the first entry. RequireSection raises when it is
        // missing, and the catch below then drops the reader.
        SeekReader(first);
        RequireSection("DICTIONARY");
        ExpectItemTag(dtNamed, dcListed);
        s.dictionary = ReaderPosition();
      }
    }
  } catch (const std::exception& e) {
    ReportFault(e.what());
    s.reader.reset();
  }
  DbCurrentReader = previous;
  DbStatus = previousStatus;
}

void SeekDictionaryBucket(int slot, std::string_view key) {
  CatalogueSlot& s = Slot(slot);
  // With no table, the search starts at the first element of the section.
  if (s.buckets.empty()) {
    SeekReader(s.sectionStart);
    return;
  }
  // The hash sums the byte of the key at each 1-based position, adds the key length for position
  // 0, and ignores positions past the end. For positions {0, 1}, key "E01" and 3 buckets: 3 + 69 =
  // 72, and 72 % 3 picks bucket 0.
  uint32_t sum = 0;
  for (const uint8_t p : s.keyPositions) {
    if (p == 0)
      sum += static_cast<uint32_t>(key.size());
    else if (p <= key.size())
      sum += static_cast<uint8_t>(key[p - 1]);
  }
  SeekReader(s.buckets[sum % s.buckets.size()]);
}

void FreeBucketTable(int slot) { Slot(slot).buckets.clear(); }

std::string TranslateCatalogueText(std::string_view text) {
  // Translate already drops a catalogue that fails while it is searched; this catch covers
  // whatever else fails.
  try {
    return Translate(text);
  } catch (...) {
    // Nothing may leave the hook: the text stays as it is.
    return CutShort(text);
  }
}

MessageArg* NewIntArg(int32_t value, MessageArg* next) {
  // The node goes in front of `next`. A list is therefore built last argument first: NewIntArg(1,
  // NewLastIntArg(2)) gives 1 and then 2.
  auto* a = new MessageArg;
  a->next = next;
  a->value = value;
  return a;
}

MessageArg* NewLastIntArg(int32_t value) { return NewIntArg(value, nullptr); }

void FreeMessageArgs(MessageArg* args) {
  while (args != nullptr) {
    // next is saved before the node is deleted.
    MessageArg* next = args->next;
    delete args;
    args = next;
  }
}

namespace {

// The code character of the "@" code at j, and the position after it.
bool CodeAt(std::string_view t, size_t j, char& code, size_t& after) {
  if (j >= t.size() || t[j] != '@') return false;
  // Digits between '@' and the code are skipped, and the code is upper-cased. For "@3)" the code
  // is ')' and after is j + 3. With no character after the digits, there is no code.
  size_t k = j + 1;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  if (k >= t.size()) return false;
  code = static_cast<char>(std::toupper(static_cast<unsigned char>(t[k])));
  after = k + 1;
  return true;
}

// From `from`, the position after the first "@)" (or "@!" when `bang`);
// t.size() when there is none. found tells which code ended the scan.
size_t ScanRepeat(std::string_view t, size_t from, bool bang, char& found) {
  size_t j = from;
  found = 0;
  // Whole codes are stepped over, so a ')' or '!' that is only text is never taken for a code.
  while (j < t.size()) {
    char code = 0;
    size_t after = 0;
    if (CodeAt(t, j, code, after)) {
      if (code == ')' || (bang && code == '!')) {
        found = code;
        return after;
      }
      j = after;
    } else {
      ++j;
    }
  }
  return t.size();
}

}  // namespace

void ExpandMessageArgs(std::FILE* textFile, bool write, std::string& result, MessageArg* args,
                       std::string_view t) {
  // The values are copied, so the list can be freed at once, whatever the template does.
  std::vector<int32_t> values;
  for (const MessageArg* a = args; a != nullptr; a = a->next) values.push_back(a->value);
  FreeMessageArgs(args);
  size_t arg = 0;
  // Reading past the last argument gives 0 but still moves on.
  const auto nextArg = [&]() {
    const int32_t v = arg < values.size() ? values[arg] : 0;
    ++arg;
    return v;
  };
  result.clear();
  bool suppress = false, suppressed = false, noLineEnd = false;
  // Once result holds kMaxShortString characters, each further character overwrites the last one,
  // so the length stays fixed.
  const auto put = [&](char c) {
    if (suppress) return;
    if (result.size() < kMaxShortString)
      result += c;
    else
      result.back() = c;
  };
  const auto putText = [&](std::string_view s) {
    for (const char c : s) put(c);
  };
  bool inRepeat = false, tailRun = false;
  size_t repeatBody = 0, repeatArg = 0;
  int64_t remaining = 0;
  // While passes remain, the body is run again from its start with the argument index rewound, so
  // every pass reads the same arguments.
  const auto endRepetition = [&](size_t& i) {
    if (--remaining > 0) {
      i = repeatBody;
      arg = repeatArg;
    } else {
      inRepeat = false;
    }
  };
  size_t i = 0;
  while (i < t.size()) {
    const char ch = t[i++];
    if (ch != '@') {
      put(ch);
      continue;
    }
    int64_t n = 0;
    // '@', '^', '*' and '=' act as prefixes: they set again, so another code follows without a new
    // '@'. "@2@I" selects the second argument and prints it; "@*I" takes a width from one argument
    // and prints the next.
    for (bool again = true; again;) {
      again = false;
      bool digits = false;
      int64_t d = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        d = std::min<int64_t>(d * 10 + (t[i] - '0'), kMaxCodeNumber);
        ++i;
        digits = true;
      }
      // n changes only when digits are present, so a value set by '*' or '=' carries over to the
      // next code.
      if (digits) n = d;
      if (i >= t.size()) {
        noLineEnd = true;  // a template that ends after "@" ends as "@;"
        break;
      }
      const char raw = t[i++];
      switch (std::toupper(static_cast<unsigned char>(raw))) {
        case '@':
          // "@@" with no number is a literal '@'.
          if (n > 0) {
            arg = static_cast<size_t>(n - 1);
            n = 0;
            again = true;
          } else {
            put('@');
          }
          break;
        case '^':
          if (arg > 0) --arg;
          again = true;
          break;
        case '*':
          n = nextArg();
          again = true;
          break;
        case '=':
          // "@5=" gives n = 1 when the next argument is 5 and 0 otherwise, ready for a following
          // "(" or "E".
          n = nextArg() == n ? 1 : 0;
          again = true;
          break;
        case 'I': {
          std::string s = std::to_string(nextArg());
          // Space-padded to width n: "@4I" with 7 gives "   7".
          const size_t pad = static_cast<size_t>(std::clamp<int64_t>(n, 0, kMaxPad));
          if (s.size() < pad) s.insert(0, pad - s.size(), ' ');
          putText(s);
          break;
        }
        case 'X': {
          char buf[16];
          // Hex, zero-padded: "@4X" with 255 gives "00FF", and -1 gives FFFFFFFF.
          std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(nextArg()));
          std::string s = buf;
          const size_t pad = static_cast<size_t>(std::clamp<int64_t>(n, 0, kMaxPad));
          if (s.size() < pad) s.insert(0, pad - s.size(), '0');
          putText(s);
          break;
        }
        case 'C':
        case 'S':
          put(static_cast<char>(nextArg()));
          break;
        case 'U':
          put(static_cast<char>(std::toupper(static_cast<unsigned char>(nextArg() & 0xFF))));
          break;
        case '"':
          // The character whose code is n, as in "@65\"".
          put(static_cast<char>(n));
          break;
        case '$': {
          if (arg > 0) --arg;
          const int32_t v = arg < values.size() ? values[arg] : 0;
          if (v != 1) putText(PluralSuffix);
          break;
        }
        case '(':
          // Repetitions do not nest: an inner "@(" is copied as text.
          if (inRepeat) {
            put('@');
            put(raw);
            break;
          }
          inRepeat = true;
          tailRun = false;
          remaining = std::min<int64_t>(n < 1 ? 0 : n, kMaxRepeats);
          repeatBody = i;
          repeatArg = arg;
          // A count of 0 skips the body. Text between "@!" and "@)" is then produced once, so
          // "@0(ab@!cd@)" gives "cd".
          if (remaining == 0) {
            // The body is skipped; a text after "@!" is produced once.
            char found = 0;
            i = ScanRepeat(t, i, true, found);
            if (found == '!')
              tailRun = true;
            else
              inRepeat = false;
          }
          break;
        case '!':
          if (!inRepeat) {
            put('@');
            put(raw);
          } else if (!tailRun) {
            // In a pass, "@!" ends the pass like "@)". On the last pass it jumps past "@)", so
            // "@3(ab@!cd@)" gives "ababab".
            if (remaining > 1) {
              endRepetition(i);
            } else {
              char found = 0;
              i = ScanRepeat(t, i, false, found);
              inRepeat = false;
            }
          }
          break;
        case ')':
          if (!inRepeat) {
            put('@');
            put(raw);
          } else if (tailRun) {
            inRepeat = false;
            tailRun = false;
          } else {
            endRepetition(i);
          }
          break;
        case 'E':
          // "@1E" stops output and "@E" or "@0E" starts it again. suppressed remembers that output
          // was ever stopped.
          suppress = n != 0;
          suppressed = suppressed || suppress;
          break;
        case '/':
          // When writing, each "@/" ends a line in the file; otherwise it becomes a space.
          if (write && textFile != nullptr) {
            std::fprintf(textFile, "%s\n", result.c_str());
            result.clear();
          } else {
            put(' ');
          }
          break;
        case ';':
          noLineEnd = true;
          break;
        default:
          // Unknown codes are copied as they stand.
          put('@');
          put(raw);
      }
    }
  }
  // A final line that is empty only because output was stopped is not written.
  if (write && textFile != nullptr && !(result.empty() && suppressed)) {
    std::fputs(result.c_str(), textFile);
    if (!noLineEnd) std::fputc('\n', textFile);
  }
}

void FormatCatalogueMessage(std::string_view templ, MessageArg* args, std::string& result) {
  const std::string translated = TranslateCatalogueText(templ);
  ExpandMessageArgs(nullptr, false, result, args, translated);
}

std::string FormatCatalogueMessage(std::string_view templ, MessageArg* args) {
  std::string result;
  FormatCatalogueMessage(templ, args, result);
  return result;
}
