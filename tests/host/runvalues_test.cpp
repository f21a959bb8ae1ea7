// The values a run prints: one JSON object by field name, in document order,
// with every field a plug-in set found by its name among many.
#include <nlohmann/json.hpp>
#include <sstream>

#include "hostfixture.h"
#include "standins/lumeta/commands.h"

namespace {

TEST(LumetaRunValues, EveryFieldIsPrintedInDocumentOrderAsJsonText) {
  ScratchDir dir;
  // Names and values that JSON must escape, nested fields, and plug-in
  // fields spread through the tree that set their own values by name.
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  const std::pair<std::string, std::string> odd[] = {
      {"quote\"d", "back\\slash"}, {"tab\there", "line\nbreak"}, {"\xC3\xA9t\xC3\xA9", "\x01\x1f"}, {"", ""}};
  for (size_t i = 0; i < std::size(odd); ++i) {
    const std::string name = odd[i].first.empty() ? "plain" : odd[i].first;
    fields.push_back({{"name", name}, {"rect", {0, 0, 1, 1}}, {"value", odd[i].second}});
    expected[name] = odd[i].second;
  }
  for (int i = 0; i < 300; ++i) {
    nlohmann::ordered_json f = {{"name", "F" + std::to_string(i)}, {"rect", {0, 0, 1, 1}},
                                {"plugin", "evaluate.LMP"}, {"config", "FLAGS: 8EXPR: " + std::to_string(i) + "*2"}};
    expected["F" + std::to_string(i)] = std::to_string(2 * i);
    if (i % 3 == 0) {
      f["children"] = {{{"name", "C" + std::to_string(i)}, {"rect", {0, 0, 1, 1}}, {"value", "c"}}};
      expected["C" + std::to_string(i)] = "c";
    }
    fields.push_back(f);
  }
  const nlohmann::ordered_json doc = {{"pages", {{{"width", 100}, {"height", 100}}}}, {"fields", fields}};
  const std::string path = dir.Write("doc.json", doc.dump());
  std::ostringstream out, err;
  EXPECT_EQ(RunDocument(path, kPluginFolder, "", out, err), kExitDone) << err.str();
  EXPECT_EQ(out.str(), expected.dump() + "\n");
}

}  // namespace
