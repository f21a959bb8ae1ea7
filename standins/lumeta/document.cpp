#include "standins/lumeta/document.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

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

LumetaPage ReadPage(const json& j, const std::string& where, const fs::path& folder) {
  CheckObject(j, where);
  LumetaPage page;
  page.width = IntMember(j, "width", where, true, 0);
  page.height = IntMember(j, "height", where, true, 0);
  if (page.width <= 0 || page.height <= 0) Fail(where, "width and height must be positive");
  const std::string image = TextMember(j, "image", where);
  if (!image.empty()) {
    const fs::path p = folder / image;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) Fail(where, "image \"" + image + "\" not found");
    page.image = p.string();
  }
  return page;
}

// Fields nest through "children"; every walk over them (the host's, the
// plug-ins') recurses, so the depth is bounded here, once.
constexpr int kMaxFieldDepth = 64;

LumetaField ReadField(const json& j, const std::string& where, size_t pageCount, std::set<std::string>& names,
                      int depth) {
  CheckObject(j, where);
  if (depth > kMaxFieldDepth) Fail(where, "fields are nested deeper than " + std::to_string(kMaxFieldDepth) + " levels");
  LumetaField f;
  auto name = j.find("name");
  if (name == j.end()) Fail(where, "\"name\" is missing");
  if (!name->is_string() || name->get<std::string>().empty()) Fail(where, "\"name\" must be a non-empty text");
  f.name = name->get<std::string>();
  const std::string at = where + " (\"" + f.name + "\")";
  if (f.name.size() > 255) Fail(at, "the name is longer than 255 bytes");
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
  if (auto kids = j.find("children"); kids != j.end() && !kids->is_null()) {
    if (!kids->is_array()) Fail(at, "\"children\" must be a list of fields");
    f.children.reserve(kids->size());
    for (size_t i = 0; i < kids->size(); ++i)
      f.children.push_back(ReadField((*kids)[i], at + " child " + std::to_string(i + 1), pageCount, names, depth + 1));
  }
  return f;
}

bool ReadText(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool ParseJson(const std::string& text, const std::string& path, json& j, std::string& error) {
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    error = path + ": not valid JSON (at byte " + std::to_string(e.byte) + ")";
    return false;
  } catch (const json::exception& e) {
    // A number beyond what JSON numbers here hold (out of range) and the like.
    error = path + ": not valid JSON (" + e.what() + ")";
    return false;
  }
  return true;
}

bool ReadJson(const std::string& path, json& j, std::string& error) {
  std::string text;
  return ReadText(path, text, error) && ParseJson(text, path, j, error);
}

bool FindField(std::vector<LumetaField>& fields, const std::string& name, LumetaField*& found) {
  for (LumetaField& f : fields) {
    if (f.name == name) found = &f;
    if (found || FindField(f.children, name, found)) return true;
  }
  return false;
}

// The JSON object of the field of that name, or null.
json* FindJsonField(json& fields, const std::string& name) {
  if (!fields.is_array()) return nullptr;
  for (json& f : fields) {
    if (!f.is_object()) continue;
    if (f.value("name", json()).is_string() && f["name"].get<std::string>() == name) return &f;
    if (auto kids = f.find("children"); kids != f.end())
      if (json* hit = FindJsonField(*kids, name)) return hit;
  }
  return nullptr;
}

}  // namespace

bool LoadDocument(const std::string& path, LumetaDocument& doc, std::string& error) {
  std::string text;
  return ReadText(path, text, error) && ParseDocument(text, path, doc, error);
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
    auto pages = j.find("pages");
    if (pages == j.end() || !pages->is_array() || pages->empty()) Fail("", "\"pages\" must be a list of at least one page");
    for (size_t i = 0; i < pages->size(); ++i)
      doc.pages.push_back(ReadPage((*pages)[i], "page " + std::to_string(i + 1), full.parent_path()));
    std::set<std::string> names;
    if (auto fields = j.find("fields"); fields != j.end() && !fields->is_null()) {
      if (!fields->is_array()) Fail("", "\"fields\" must be a list of fields");
      doc.fields.reserve(fields->size());
      for (size_t i = 0; i < fields->size(); ++i)
        doc.fields.push_back(ReadField((*fields)[i], "field " + std::to_string(i + 1), doc.pages.size(), names, 1));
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
  json j;
  if (!ReadJson(path, j, error)) return false;
  json* field = j.is_object() && j.contains("fields") ? FindJsonField(j["fields"], fieldName) : nullptr;
  if (!field) {
    error = path + ": no field \"" + fieldName + "\"";
    return false;
  }
  (*field)["config"] = config;
  std::string text;
  try {
    text = j.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  // Written beside the document and renamed over it, so a failed write never
  // leaves half a document.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text << '\n';
    if (!out.flush()) {
      error = temp + ": cannot be written";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    error = path + ": cannot be replaced (" + ec.message() + ")";
    return false;
  }
  return true;
}

LumetaField* FindDocumentField(LumetaDocument& doc, const std::string& name) {
  LumetaField* found = nullptr;
  FindField(doc.fields, name, found);
  return found;
}
