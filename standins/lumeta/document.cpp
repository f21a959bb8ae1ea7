#include "standins/lumeta/document.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "common/host/paramstream.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"
#include "standins/lumeta/host.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A rule of the format broken at one place of the file.
struct FormatError {
  std::string what;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw FormatError{where.empty() ? what : where + ": " + what};
}

int IntMember(const json& obj, const char* key, const std::string& where, bool required, int fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) Fail(where, std::string("\"") + key + "\" is missing");
    return fallback;
  }
  if (!it->is_number_integer()) Fail(where, std::string("\"") + key + "\" must be an integer");
  const auto v = it->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) Fail(where, std::string("\"") + key + "\" is out of range");
  return static_cast<int>(v);
}

std::string TextMember(const json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) Fail(where, std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

void CheckObject(const json& j, const std::string& where) {
  if (!j.is_object()) Fail(where, "must be an object");
}

// The part of an image file whose header HeaderSize reads.
constexpr size_t kImageHeadBytes = 64;

std::string CannotBeRead(int code) { return "cannot be read (" + SysDataFileErrorText(code) + ")"; }

// The width and height a PNG or netpbm header gives, read here because Qt
// gives no size for a netpbm header it refuses (a side over 32767 pixels).
std::optional<std::pair<int64_t, int64_t>> HeaderSize(std::string_view head) {
  if (head.size() >= 24 && head.substr(0, 8) == "\x89PNG\r\n\x1a\n" && head.substr(12, 4) == "IHDR") {
    const auto be32 = [&](size_t at) {
      int64_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
      return v;
    };
    return std::pair{be32(16), be32(20)};
  }
  if (head.size() < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '6') return std::nullopt;
  size_t at = 2;
  const auto number = [&]() -> std::optional<int64_t> {
    for (;;) {
      while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
      if (at >= head.size() || head[at] != '#') break;
      while (at < head.size() && head[at] != '\n' && head[at] != '\r') ++at;
    }
    int64_t v = 0;
    const size_t start = at;
    while (at < head.size() && std::isdigit(static_cast<unsigned char>(head[at])) && v < (int64_t{1} << 40))
      v = v * 10 + (head[at++] - '0');
    if (at == start) return std::nullopt;
    return v;
  };
  const auto width = number();
  const auto height = width ? number() : std::nullopt;
  if (!height) return std::nullopt;
  return std::pair{*width, *height};
}

// Why a page image cannot be drawn, or empty when it can: it is decoded at
// load, so that a broken image is a bad document rather than a blank page.
std::string ImageFault(const std::string& path) {
  std::string bytes;
  QImage image;
  return ReadPageImage(path, bytes, image);
}

// ORDER: the keys each object of the format knows; the readers below and
// the README's "Documents" change with them.
constexpr std::string_view kDocumentKeys[] = {"pages", "fields"};
constexpr std::string_view kPageKeys[] = {"width", "height", "image"};
constexpr std::string_view kFieldKeys[] = {"name", "page", "rect", "value", "plugin", "config", "children"};

template <size_t N>
void NoteUnknownKeys(const json& j, const std::string_view (&known)[N], const std::string& where,
                     std::vector<std::string>& notes) {
  for (const auto& [key, value] : j.items()) {
    if (std::find(std::begin(known), std::end(known), key) == std::end(known))
      notes.push_back((where.empty() ? "" : where + ": ") + "unknown key " + QuotedForLog(key) + " (ignored)");
  }
}

LumetaPage ReadPage(const json& j, const std::string& where, const fs::path& folder, std::vector<std::string>& notes) {
  CheckObject(j, where);
  NoteUnknownKeys(j, kPageKeys, where, notes);
  LumetaPage page;
  page.width = IntMember(j, "width", where, true, 0);
  page.height = IntMember(j, "height", where, true, 0);
  if (page.width <= 0 || page.height <= 0) Fail(where, "width and height must be positive");
  const std::string image = TextMember(j, "image", where);
  if (!image.empty()) {
    const fs::path p = folder / image;
    std::error_code ec;
    if (!fs::exists(p, ec)) Fail(where, "image \"" + image + "\" not found");
    if (const std::string fault = ImageFault(p.string()); !fault.empty())
      Fail(where, "image \"" + image + "\" " + fault);
    page.image = p.string();
  }
  return page;
}

// Fields nest through "children"; every walk over them (the host's, the
// plug-ins') recurses, so the depth is bounded here, once.
constexpr int kMaxFieldDepth = 64;

LumetaField ReadField(const json& j, const std::string& where, size_t pageCount, std::set<std::string>& names,
                      int depth, std::vector<std::string>& notes) {
  CheckObject(j, where);
  if (depth > kMaxFieldDepth) Fail(where, "fields are nested deeper than " + std::to_string(kMaxFieldDepth) + " levels");
  LumetaField f;
  auto name = j.find("name");
  if (name == j.end()) Fail(where, "\"name\" is missing");
  if (!name->is_string() || name->get<std::string>().empty()) Fail(where, "\"name\" must be a non-empty text");
  f.name = name->get<std::string>();
  const std::string at = where + " (" + QuotedForLog(f.name) + ")";
  NoteUnknownKeys(j, kFieldKeys, at, notes);
  if (f.name.size() > 255) Fail(at, "the name is longer than 255 bytes");
  if (const std::string fault = FieldNameFault(f.name); !fault.empty()) Fail(at, "the name " + fault);
  if (!names.insert(f.name).second) Fail(at, "the name is used by another field");
  f.page = IntMember(j, "page", at, false, 1);
  if (f.page < 1 || static_cast<size_t>(f.page) > pageCount) Fail(at, "\"page\" names no page of the document");
  auto rect = j.find("rect");
  if (rect == j.end()) Fail(at, "\"rect\" is missing");
  if (!rect->is_array() || rect->size() != 4) Fail(at, "\"rect\" must be four integers: left, top, right, bottom");
  int32_t r[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!(*rect)[i].is_number_integer()) Fail(at, "\"rect\" must be four integers: left, top, right, bottom");
    const auto v = (*rect)[i].get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) Fail(at, "\"rect\" is out of range");
    r[i] = static_cast<int32_t>(v);
  }
  if (r[0] > r[2] || r[1] > r[3]) Fail(at, "\"rect\" must have left <= right and top <= bottom");
  f.rect = HostRect{r[0], r[1], r[2], r[3]};
  f.value = TextMember(j, "value", at);
  f.plugin = TextMember(j, "plugin", at);
  if (f.plugin.find('/') != std::string::npos || f.plugin == "." || f.plugin == "..")
    Fail(at, "\"plugin\" must be a file name in the plug-in folder");
  if (j.contains("config") && !j["config"].is_null()) f.config = TextMember(j, "config", at);
  // The plug-in gets it as a short string: a longer one would run with its
  // end cut off, another program.
  if (f.config && f.config->size() > kMaxShortString)
    Fail(at, "\"config\" is " + std::to_string(f.config->size()) + " bytes long, more than the 255 a plug-in takes");
  if (auto kids = j.find("children"); kids != j.end() && !kids->is_null()) {
    if (!kids->is_array()) Fail(at, "\"children\" must be a list of fields");
    f.children.reserve(kids->size());
    for (size_t i = 0; i < kids->size(); ++i)
      f.children.push_back(
          ReadField((*kids)[i], at + " child " + std::to_string(i + 1), pageCount, names, depth + 1, notes));
  }
  return f;
}

// Where the parser stopped, as a reader of the file finds it: "at line 3,
// column 7 (byte 31)". The parser counts bytes from 1, up to one past the end.
std::string PlaceOf(const std::string& text, size_t byte) {
  const size_t before = std::min(byte > 0 ? byte - 1 : 0, text.size());
  const std::string_view read(text.data(), before);
  const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  const size_t lineStart = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
  return "at line " + std::to_string(line) + ", column " + std::to_string(before - lineStart + 1) + " (byte " +
         std::to_string(byte) + ")";
}

// The parser's own document builder, which also keeps where the parser
// stopped: a number beyond what a double holds (1e999) is refused with an
// exception that, unlike a syntax error's, does not carry the place.
class PlacedDomParser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;
  template <class Exception>
  bool parse_error(std::size_t byte, const std::string& token, const Exception& e) {
    byte_ = byte;
    return json_sax_dom_parser::parse_error(byte, token, e);
  }
  std::size_t Byte() const { return byte_; }

 private:
  std::size_t byte_ = 0;
};

bool ParseJson(const std::string& text, const std::string& path, json& j, std::string& error) {
  j = json();
  PlacedDomParser builder(j);
  try {
    json::sax_parse(text, &builder);
  } catch (const json::out_of_range& e) {
    // "[json.exception.out_of_range.406] number overflow parsing '1e999'"
    const std::string what = e.what();
    const size_t close = what.find("] ");
    error = path + ": not valid JSON (" + (close == std::string::npos ? what : what.substr(close + 2)) + ", " +
            PlaceOf(text, builder.Byte()) + ")";
    return false;
  } catch (const json::exception&) {
    error = path + ": not valid JSON (" + PlaceOf(text, builder.Byte()) + ")";
    return false;
  }
  return true;
}

bool FindField(std::vector<LumetaField>& fields, const std::string& name, LumetaField*& found) {
  for (LumetaField& f : fields) {
    if (f.name == name) found = &f;
    if (found || FindField(f.children, name, found)) return true;
  }
  return false;
}

// A JSON text that json::parse accepted, read just far enough to find where
// one member's value lies: a change there leaves every other byte of the file
// (its layout, key order and number spellings) as it was.
class JsonText {
 public:
  explicit JsonText(std::string_view text) : t_(text) {}

  struct Member {
    std::string key;
    size_t valueBegin = 0, valueEnd = 0;
  };

  char At(size_t at) const { return at < t_.size() ? t_[at] : '\0'; }
  // The top value, past a byte-order mark (which the parser skips) and blanks.
  size_t Top() const { return Blanks(t_.starts_with("\xEF\xBB\xBF") ? 3 : 0); }

  // One past the end of the value that begins at `at`.
  size_t ValueEnd(size_t at) const {
    const char c = At(at);
    if (c == '"') return StringEnd(at);
    if (c == '{' || c == '[') {
      int depth = 0;
      while (at < t_.size()) {
        const char d = t_[at];
        if (d == '"') {
          at = StringEnd(at);
          continue;
        }
        ++at;
        if (d == '{' || d == '[') {
          ++depth;
        } else if ((d == '}' || d == ']') && --depth == 0) {
          break;
        }
      }
      return at;
    }
    while (at < t_.size() && !IsBlank(t_[at]) && t_[at] != ',' && t_[at] != ']' && t_[at] != '}') ++at;
    return at;
  }

  // The members of the object that begins at `at`, in the file's order.
  std::vector<Member> Members(size_t at) const {
    std::vector<Member> members;
    for (at = Blanks(at + 1); At(at) == '"';) {
      const size_t keyEnd = StringEnd(at);
      Member m{Text(at, keyEnd)};
      m.valueBegin = Blanks(Blanks(keyEnd) + 1);  // past the colon
      m.valueEnd = ValueEnd(m.valueBegin);
      at = Blanks(m.valueEnd);
      members.push_back(std::move(m));
      if (At(at) == ',') at = Blanks(at + 1);
    }
    return members;
  }

  // Where each element of the array that begins at `at` begins.
  std::vector<size_t> Elements(size_t at) const {
    std::vector<size_t> elements;
    for (at = Blanks(at + 1); at < t_.size() && t_[at] != ']';) {
      elements.push_back(at);
      at = Blanks(ValueEnd(at));
      if (At(at) == ',') at = Blanks(at + 1);
    }
    return elements;
  }

  // The text of the string from `begin` to `end`, its escapes undone.
  std::string Text(size_t begin, size_t end) const {
    return json::parse(t_.substr(begin, end - begin)).get<std::string>();
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  size_t Blanks(size_t at) const {
    while (at < t_.size() && IsBlank(t_[at])) ++at;
    return at;
  }
  size_t StringEnd(size_t at) const {
    for (++at; at < t_.size(); ++at) {
      if (t_[at] == '\\') {
        ++at;
      } else if (t_[at] == '"') {
        return at + 1;
      }
    }
    return t_.size();
  }

  std::string_view t_;
};

// The parser keeps the last of two members of one name; so does every look-up here.
const JsonText::Member* LastMember(const std::vector<JsonText::Member>& members, std::string_view key) {
  for (auto m = members.rbegin(); m != members.rend(); ++m)
    if (m->key == key) return &*m;
  return nullptr;
}

// Where the object of the field of that name begins, found in the order the
// loader reads fields (a field, its children, then its next sibling); npos
// when there is none.
size_t FindFieldObject(const JsonText& doc, size_t fields, const std::string& name, int depth) {
  if (doc.At(fields) != '[' || depth > kMaxFieldDepth) return std::string::npos;
  for (const size_t field : doc.Elements(fields)) {
    if (doc.At(field) != '{') continue;
    const std::vector<JsonText::Member> members = doc.Members(field);
    const JsonText::Member* n = LastMember(members, "name");
    if (n && doc.At(n->valueBegin) == '"' && doc.Text(n->valueBegin, n->valueEnd) == name) return field;
    if (const JsonText::Member* kids = LastMember(members, "children")) {
      const size_t hit = FindFieldObject(doc, kids->valueBegin, name, depth + 1);
      if (hit != std::string::npos) return hit;
    }
  }
  return std::string::npos;
}

// Replaces the file at `path` by `text` without ever leaving half a
// document; a link at the name is replaced, never written through
// (SysReplaceFileText).
bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error) {
  const int code = SysReplaceFileText(path, text);
  if (code != 0) error = path + ": cannot be written (" + std::strerror(code) + ")";
  return code == 0;
}

}  // namespace

bool ReadFileText(const std::string& path, std::string& text, std::string& error, size_t count) {
  // A document or control file is data: a FIFO or a device in its place is
  // refused, not waited on or read without end.
  const int code = SysReadDataFile(path, text, kMaxDataFileSize, count);
  if (code == 0) return true;
  error = path + ": " + CannotBeRead(code);
  return false;
}

std::string ReadPageImage(const std::string& path, std::string& bytes, QImage& image) {
  image = QImage();
  if (const int code = SysReadDataFile(path, bytes); code != 0) return CannotBeRead(code);
  EnsureGuiApplication();  // sets the allocation limit that the host draws under
  // Qt's netpbm reader refuses a side over 32767 pixels, so every page image
  // keeps to it; and the host draws one in 32 bits a pixel, whatever its own
  // depth, within the allocation limit.
  constexpr int64_t kMaxSide = 32767;
  const int64_t limit = int64_t{QImageReader::allocationLimit()} << 20;
  if (const auto size = HeaderSize(std::string_view(bytes).substr(0, kImageHeadBytes))) {
    const auto [w, h] = *size;
    if (w > kMaxSide || h > kMaxSide || (limit > 0 && w * h * 4 > limit))
      return "is too large (" + std::to_string(w) + " x " + std::to_string(h) + " pixels)";
  }
  // libpng says on standard error what it found wrong ("IDAT: CRC error");
  // Qt itself only that it failed.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  image = reader.read();
  if (!image.isNull()) return {};
  if (reader.error() == QImageReader::UnsupportedFormatError) return "is not a PNG or PBM image";
  return "is damaged or cut short";
}

bool LoadDocument(const std::string& path, LumetaDocument& doc, std::string& error) {
  std::string text;
  return ReadFileText(path, text, error) && ParseDocument(text, path, doc, error);
}

bool ParseDocument(const std::string& text, const std::string& path, LumetaDocument& doc, std::string& error) {
  json j;
  if (!ParseJson(text, path, j, error)) return false;
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  doc = LumetaDocument{};
  doc.path = full.string();
  try {
    CheckObject(j, "the document");
    NoteUnknownKeys(j, kDocumentKeys, "", doc.unknownKeys);
    auto pages = j.find("pages");
    if (pages == j.end() || !pages->is_array() || pages->empty()) Fail("", "\"pages\" must be a list of at least one page");
    for (size_t i = 0; i < pages->size(); ++i)
      doc.pages.push_back(ReadPage((*pages)[i], "page " + std::to_string(i + 1), full.parent_path(), doc.unknownKeys));
    std::set<std::string> names;
    if (auto fields = j.find("fields"); fields != j.end() && !fields->is_null()) {
      if (!fields->is_array()) Fail("", "\"fields\" must be a list of fields");
      doc.fields.reserve(fields->size());
      for (size_t i = 0; i < fields->size(); ++i)
        doc.fields.push_back(
            ReadField((*fields)[i], "field " + std::to_string(i + 1), doc.pages.size(), names, 1, doc.unknownKeys));
    }
  } catch (const FormatError& e) {
    error = path + ": " + e.what;
    return false;
  } catch (const json::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

bool StoreFieldConfig(const std::string& path, const std::string& fieldName, const std::string& config,
                      std::string& error) {
  std::string text;
  json j;
  if (!ReadFileText(path, text, error) || !ParseJson(text, path, j, error)) return false;
  try {
    const JsonText doc(text);
    const size_t top = doc.Top();
    size_t field = std::string::npos;
    if (doc.At(top) == '{') {
      if (const auto fields = doc.Members(top); const JsonText::Member* list = LastMember(fields, "fields"))
        field = FindFieldObject(doc, list->valueBegin, fieldName, 1);
    }
    if (field == std::string::npos) {
      error = path + ": no field " + QuotedForLog(fieldName);
      return false;
    }
    // The document is UTF-8 text: another byte would be stored replaced,
    // a configuration other than the one confirmed (another file's path).
    if (!IsValidUtf8(config)) {
      error = path + ": the configuration of the field " + QuotedForLog(fieldName) + " is not UTF-8 text (" +
              QuotedForLog(config) + "), which the document cannot hold: configuration unchanged";
      return false;
    }
    const std::string value = json(config).dump(-1, ' ', false, json::error_handler_t::strict);
    const std::vector<JsonText::Member> members = doc.Members(field);  // "name" at least
    if (const JsonText::Member* old = LastMember(members, "config")) {
      text.replace(old->valueBegin, old->valueEnd - old->valueBegin, value);
    } else {
      text.insert(members.back().valueEnd, ", \"config\": " + value);
    }
  } catch (const json::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  return ReplaceFileText(path, text, error);
}

LumetaField* FindDocumentField(LumetaDocument& doc, const std::string& name) {
  LumetaField* found = nullptr;
  FindField(doc.fields, name, found);
  return found;
}

namespace {

// The text with what a terminal would obey escaped as in JSON; quotes and
// backslashes too when `quoted`.
std::string EscapedForLog(std::string_view text, bool quoted) {
  std::string out;
  const auto hex = [&](const char* prefix, unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[value >> 4 & 15];
    out += kDigits[value & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      hex("\\u00", c);
    } else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // A C1 control (U+0080..U+009F), which a terminal may obey as well.
      hex("\\u00", static_cast<unsigned char>(text[++i]));
    } else if (c >= 0x80) {
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (len == 0 || !IsValidUtf8(text.substr(i, len))) {
        hex("\\x", c);  // not UTF-8: the byte by its value
      } else {
        out.append(text.substr(i, len));
        i += len - 1;
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string QuotedForLog(std::string_view text) { return "\"" + EscapedForLog(text, true) + "\""; }

std::string ShownOnTerminal(std::string_view text) {
  // A stray byte of a script's text shows as its Windows-1252 character.
  if (!IsValidUtf8(text)) return EscapedForLog(WideToAnsi(OsToWide(text)), false);
  return EscapedForLog(text, false);
}
