#include "standins/lumeta/commands.h"

#include <QImage>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "platform/paths.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/pagepng.h"
#include "standins/lumeta/pluginmodule.h"

namespace {

namespace fs = std::filesystem;

// Plug-ins loaded once per name; instances live until the end of the command
// (they point into the host), modules after them.
struct PluginSet {
  std::string folder;
  std::map<std::string, std::unique_ptr<PluginModule>> modules;
  std::vector<std::unique_ptr<PluginField>> fields;

  PluginModule* Module(const std::string& name, std::string& error) {
    auto it = modules.find(name);
    if (it == modules.end()) it = modules.emplace(name, PluginModule::Load(folder + name, error)).first;
    return it->second.get();
  }
  ~PluginSet() { fields.clear(); }
};

}  // namespace

bool WritePages(LumetaHost& host, const std::string& outDir, std::ostream& err) {
  std::error_code ec;
  fs::create_directories(outDir, ec);
  std::vector<std::string> files;
  for (size_t i = 0; i < host.Document().pages.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03zu.png", i + 1);
    files.push_back((fs::path(outDir) / name).string());
  }
  // Written several at a time; what went wrong is told in page order.
  const std::vector<std::string> errors = WritePagePngs(host, files);
  bool ok = true;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!errors[i].empty()) {
      err << "lumeta: " << files[i] << ": cannot be written (" << errors[i] << ")\n";
      ok = false;
    }
  }
  return ok;
}

namespace {

// Field names are unique in a document, so the pairs are written out as they
// come: an ordered JSON object would look each name up among all before it.
void PrintValues(LumetaHost& host, std::ostream& out) {
  const auto quoted = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string values = "{";
  for (HostHandle h : host.FieldsInOrder()) {
    const LumetaField* f = host.FieldOf(h);
    if (values.size() > 1) values += ',';
    values += quoted(f->name);
    values += ':';
    values += quoted(f->value);
  }
  values += '}';
  out << values << '\n';
}

}  // namespace

std::string DefaultPluginFolder() { return ProgramFolder() + "plugins/"; }

int RunDocument(const std::string& docPath, const std::string& pluginFolder, const std::string& outDir,
                std::ostream& out, std::ostream& err) {
  LumetaDocument doc;
  std::string error;
  if (!LoadDocument(docPath, doc, error)) {
    err << "lumeta: " << error << '\n';
    return kExitBadInput;
  }
  LumetaHost host(std::move(doc));
  host.SetEchoStream(&err);
  PluginSet plugins{pluginFolder, {}, {}};
  int code = kExitDone;
  for (HostHandle h : host.FieldsInOrder()) {
    const LumetaField* f = host.FieldOf(h);
    if (f->plugin.empty()) continue;
    PluginModule* module = plugins.Module(f->plugin, error);
    std::unique_ptr<PluginField> field = module ? PluginField::Create(*module, host, h, error) : nullptr;
    if (!field) {
      err << "lumeta: field \"" << f->name << "\": " << error << '\n';
      code = kExitPartly;
      continue;
    }
    const std::string status = field->Act();
    if (!status.empty()) err << "lumeta: field \"" << f->name << "\": " << status << '\n';
    plugins.fields.push_back(std::move(field));
  }
  if (!outDir.empty() && !WritePages(host, outDir, err)) code = kExitPartly;
  PrintValues(host, out);
  return code;
}

int ConfigureField(const std::string& docPath, const std::string& fieldName, const std::string& pluginFolder,
                   std::ostream& out, std::ostream& err) {
  LumetaDocument doc;
  std::string error;
  if (!LoadDocument(docPath, doc, error)) {
    err << "lumeta: " << error << '\n';
    return kExitBadInput;
  }
  LumetaHost host(std::move(doc));
  host.SetEchoStream(&err);
  const HostHandle h = host.FieldHandle(fieldName);
  if (!h) {
    err << "lumeta: " << docPath << ": no field \"" << fieldName << "\"\n";
    return kExitBadInput;
  }
  if (host.FieldOf(h)->plugin.empty()) {
    err << "lumeta: " << docPath << ": field \"" << fieldName << "\" has no plug-in\n";
    return kExitBadInput;
  }
  PluginSet plugins{pluginFolder, {}, {}};
  PluginModule* module = plugins.Module(host.FieldOf(h)->plugin, error);
  std::unique_ptr<PluginField> field = module ? PluginField::Create(*module, host, h, error) : nullptr;
  if (!field) {
    err << "lumeta: field \"" << fieldName << "\": " << error << '\n';
    return kExitPartly;
  }
  if (!field->Dialogue()) {
    err << "lumeta: field \"" << fieldName << "\": configuration unchanged\n";
    return kExitDone;
  }
  const std::string config = field->Config();
  if (!StoreFieldConfig(docPath, fieldName, config, error)) {
    err << "lumeta: " << error << '\n';
    return kExitPartly;
  }
  out << config << '\n';
  return kExitDone;
}
