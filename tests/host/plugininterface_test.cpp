// The document plug-ins as the host sees them: exported names, query answers,
// the "Incompatible version" status and the configuration text.
#include <elf.h>

#include <set>

#include "hostfixture.h"
#include "common/host/plugininterface.h"

namespace {

// The defined global symbols of a shared object's dynamic symbol table.
std::set<std::string> DynamicExports(const std::string& path) {
  // The whole file is parsed in memory; anything shorter than a 64-bit ELF header gives an empty
  // set, which then fails the caller's equality check.
  const std::string image = ReadWhole(path);
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  // Section headers start at e_shoff and are read as 64-bit ELF records, so the plug-ins under
  // test must be 64-bit shared objects.
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link names the string table section, so each st_name below
    // is an offset into that section's bytes.
    const char* strings = image.data() + sh[sh[i].sh_link].sh_offset;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    // The entry count is the section size divided by the symbol record size; the leading null
    // symbol has st_shndx SHN_UNDEF and is dropped by the filter below.
    for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const int bind = ELF64_ST_BIND(sym[k].st_info);
      // Only symbols defined in this object with global or weak binding count as exports, so
      // imports and local symbols never reach the set.
      if (sym[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
        names.insert(strings + sym[k].st_name);
    }
  }
  return names;
}

// Comparing whole sets means an extra exported name fails the test just as a missing one does.
const std::set<std::string> kPluginExports = {"CORVELIN_LUMETA_PLUGIN", "PLUGIN_DLLINTERFACE", "LMP_SETCONFIG",
                                              "LMP_GETCONFIG",          "LMP_USER_DIALOGUE",   "PLUGIN_ACTION"};

TEST(PluginExports, EachPluginExportsExactlyTheInterfaceNames) {
  std::set<std::string> evaluate = kPluginExports;
  // evaluate.LMP alone exports one name beyond the common list.
  evaluate.insert("CORVELIN_LMIN_TEXTFILES");
  EXPECT_EQ(DynamicExports(kPluginFolder + "evaluate.LMP"), evaluate);
  EXPECT_EQ(DynamicExports(kPluginFolder + "symscan.LMP"), kPluginExports);
}

// One row of the query table: the query number and the exact answer each plug-in must give for it.
struct QueryCase {
  int32_t query;
  int32_t evaluate;
  int32_t symscan;
};

TEST(PluginQueries, AnswerTheQueryTable) {
  auto evaluate = LoadPlugin("evaluate.LMP");
  auto symscan = LoadPlugin("symscan.LMP");
  ASSERT_TRUE(evaluate && symscan);
  // Query 7 of evaluate answers the flags of a zero instance here.
  const QueryCase cases[] = {{0, 0x50161, 0x50161},
                             {1, sizeof(PluginInstance), sizeof(PluginInstanceHead)},
                             {3, 0, 0},
                             {4, 1, 1},
                             {5, 0, 0},
                             {6, 0, 0},
                             {7, 0, 2},
                             {99, 0, 0},
                             {-1, 0, 0}};
  // A fresh zeroed instance for each row keeps a query that writes the instance from changing the
  // answers of later rows.
  for (const QueryCase& c : cases) {
    PluginInstance inst{};
    EXPECT_EQ(evaluate->Query(&inst, c.query), c.evaluate) << "query " << c.query;
    EXPECT_EQ(symscan->Query(&inst, c.query), c.symscan) << "query " << c.query;
  }
  // Queries 0, 1 and 4 never touch the instance.
  for (int32_t q : {0, 1, 4}) {
    // A null instance shows these three queries answer without reading it; each must be nonzero,
    // matching the nonzero values the table gives them.
    EXPECT_NE(evaluate->Query(nullptr, q), 0);
    EXPECT_NE(symscan->Query(nullptr, q), 0);
  }
}

TEST(PluginQueries, ClearingAnInstanceZeroesItsWholeRecordAndNothingBeyond) {
  auto evaluate = LoadPlugin("evaluate.LMP");
  ASSERT_TRUE(evaluate);
  // The guard bytes sit directly after the instance, so a clear that wrote past
  // sizeof(PluginInstance) would change them.
  struct {
    PluginInstance inst;
    uint8_t guard[16];
  } block;
  // Filling both parts with 0xA5 makes the zeroes a clear writes distinguishable from bytes it
  // left alone.
  std::memset(&block, 0xA5, sizeof block);
  EXPECT_EQ(evaluate->Query(&block.inst, kQueryClearInstance), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block.inst);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(PluginInstance), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(block.guard, block.guard + 16, [](uint8_t b) { return b == 0xA5; }));
  // A cleared instance reads back as flags 0 with an empty expression and no DEBUG mark.
  ShortString text{};
  evaluate->GetConfig(&text, &block.inst);
  EXPECT_EQ(ShortText(text), "FLAGS: 0EXPR: ");
}

TEST(PluginBinding, DllInterfaceCopiesTheRecordAndIgnoresNull) {
  auto symscan = LoadPlugin("symscan.LMP");
  ASSERT_TRUE(symscan);
  HostCallbacks table{};
  HostRecord rec{};
  rec.Callbacks = &table;
  rec.ObjectHandle = 42;
  PluginInstanceHead inst{};
  // The instance head takes the record pointer and also copies the record's callback table pointer
  // and object handle.
  symscan->DllInterface(&inst, &rec);
  EXPECT_EQ(inst.Host, &rec);
  EXPECT_EQ(inst.Callbacks, &table);
  EXPECT_EQ(inst.ObjectHandle, 42u);
  // A null record leaves the earlier binding in place instead of clearing it.
  symscan->DllInterface(&inst, nullptr);
  EXPECT_EQ(inst.Host, &rec);
}

// The status text of an action without a field, for each capacity.
std::string ActWithoutField(PluginModule& m, int32_t capacity, void* instance) {
  // The status is pre-filled so the test sees the action overwrite it rather than leave it.
  ShortString status = MakeShort("old status");
  m.Action(&status, capacity, instance, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return ShortText(status);
}

TEST(PluginAction, WithoutAFieldAnswersIncompatibleVersionCutToTheCapacity) {
  auto evaluate = LoadPlugin("evaluate.LMP");
  auto symscan = LoadPlugin("symscan.LMP");
  ASSERT_TRUE(evaluate && symscan);
  // The capacity caps the status length, so 5 gives "Incom"; only its low byte counts, so 259 acts
  // as 3 and 0 gives empty text.
  const std::pair<int32_t, std::string> cases[] = {
      {5, "Incom"}, {20, "Incompatible version"}, {255, "Incompatible version"},
      {0, ""},      {256 + 3, "Inc"},              // only the low byte counts
  };
  for (const auto& [capacity, expected] : cases) {
    PluginInstance inst{};
    EXPECT_EQ(ActWithoutField(*evaluate, capacity, &inst), expected) << capacity;
    EXPECT_EQ(ActWithoutField(*symscan, capacity, &inst), expected) << capacity;
  }
}

TEST(PluginAction, SymscanNeedsThePageImageCapability) {
  ScratchDir dir;
  auto host = HostFor(dir, kThreeFields);
  ASSERT_TRUE(host);
  auto symscan = LoadPlugin("symscan.LMP");
  ASSERT_TRUE(symscan);
  // The capabilities offered here leave out the one symscan needs, so its action must refuse
  // before calling the host.
  host->SetCapabilities(kCapInputFilters, 0, kCapViewRect, 0);
  std::string error;
  auto field = PluginField::Create(*symscan, *host, host->FieldHandle("TOTAL"), error);
  ASSERT_TRUE(field) << error;
  // Logging starts only after the field exists, so an empty log covers the action alone.
  host->EnableCallLog(true);
  EXPECT_EQ(field->Act(255), "Incompatible version");
  EXPECT_TRUE(host->CallLog().empty()) << "no host call without the capability";
}

// One configuration row: earlier text, the text under test, the instance fields it must yield and
// the text GetConfig then gives back.
struct ConfigCase {
  const char* name;
  std::string before;  // configuration applied first ("" for none)
  std::string text;
  int32_t flags;
  bool script;
  bool debug;
  std::string expression;
  std::string after;  // LMP_GETCONFIG afterwards
};

TEST(PluginConfig, SetAndGetConfigurationText) {
  auto evaluate = LoadPlugin("evaluate.LMP");
  ASSERT_TRUE(evaluate);
  const std::string long200(200, 'x');
  const ConfigCase cases[] = {
      {"expression", "", "FLAGS: 8EXPR: 2+3", 8, false, false, "2+3", "FLAGS: 8EXPR: 2+3"},
      {"file and debug", "", "DEBUG: YFLAGS: 9EXPR: ^C:\\a.qv3", 9, true, true, "C:\\a.qv3",
       "DEBUG: YFLAGS: 9EXPR: ^C:\\a.qv3"},
      {"flags alone keep the expression", "FLAGS: 1EXPR: keep", "FLAGS: 12", 12, false, false, "keep",
       "FLAGS: 12EXPR: keep"},
      {"no flags mark", "FLAGS: 3EXPR: old", "xx EXPR: new", 0, false, false, "new", "FLAGS: 0EXPR: new"},
      {"blank after the digits", "", "FLAGS: 10 EXPR: a", 10, false, false, "a", "FLAGS: 10EXPR: a"},
      {"expression mark found anywhere", "", "FLAGS: 2 junk EXPR: b", 2, false, false, "b", "FLAGS: 2EXPR: b"},
      {"debug only at the start", "", "FLAGS: 1DEBUG: YEXPR: c", 1, false, false, "c", "FLAGS: 1EXPR: c"},
      {"flags too large for 32 bits stop at the largest", "", "FLAGS: 99999999999EXPR: d", INT32_MAX, false, false,
       "d", "FLAGS: 2147483647EXPR: d"},
      {"empty text", "FLAGS: 8EXPR: e", "", 0, false, false, "e", "FLAGS: 0EXPR: e"},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    PluginInstance inst{};
    // An earlier configuration shows which parts a later text keeps: "FLAGS: 12" after "FLAGS:
    // 1EXPR: keep" leaves the expression "keep", and empty text resets flags to 0 but keeps "e".
    if (!c.before.empty()) {
      const ShortString b = MakeShort(c.before);
      evaluate->SetConfig(&inst, &b);
    }
    const ShortString t = MakeShort(c.text);
    // SetConfig answers 0 for every row, including text with no FLAGS mark and empty text.
    EXPECT_EQ(evaluate->SetConfig(&inst, &t), 0);
    EXPECT_EQ(inst.Flags, c.flags);
    EXPECT_EQ(evaluate->Query(&inst, kQueryFlags), c.flags);
    // A leading "^" after "EXPR: " marks a script file and is not kept in the stored expression.
    EXPECT_EQ(bool(inst.IsScriptFile), c.script);
    EXPECT_EQ(bool(inst.Debug), c.debug);
    EXPECT_EQ(ShortText(inst.Expression), c.expression);
    ShortString out{};
    evaluate->GetConfig(&out, &inst);
    // GetConfig rebuilds the text as "DEBUG: Y" only when Debug is set, then "FLAGS: " with the
    // number and "EXPR: " with the expression, so blanks and junk from the input vanish.
    EXPECT_EQ(ShortText(out), c.after);
  }
}

TEST(PluginConfig, ALongExpressionIsStoredCutAndReadBackCut) {
  auto evaluate = LoadPlugin("evaluate.LMP");
  ASSERT_TRUE(evaluate);
  PluginInstance inst{};
  inst.Flags = 8;
  inst.Debug = 1;
  // 255 characters fill the short string, so GetConfig's output is cut at 255 and the 22
  // characters of "DEBUG: YFLAGS: 8EXPR: " leave room for only 233 of them.
  SetShort(inst.Expression, std::string(255, 'y'));
  ShortString text{};
  evaluate->GetConfig(&text, &inst);
  ASSERT_EQ(text.len, 255);
  EXPECT_TRUE(ShortText(text).starts_with("DEBUG: YFLAGS: 8EXPR: yyy"));
  PluginInstance back{};
  evaluate->SetConfig(&back, &text);
  // Only the 233 characters that survived the cut come back; flags and debug survive because they
  // precede the expression.
  EXPECT_EQ(ShortText(back.Expression), std::string(255 - 22, 'y'));
  EXPECT_EQ(back.Flags, 8);
  EXPECT_TRUE(back.Debug);
}

TEST(PluginConfig, SymscanHasNoConfiguration) {
  auto symscan = LoadPlugin("symscan.LMP");
  ASSERT_TRUE(symscan);
  PluginInstanceHead inst{};
  const ShortString t = MakeShort("FLAGS: 8EXPR: x");
  // symscan accepts any configuration text, answers 0 and stores nothing; GetConfig then empties
  // the output.
  EXPECT_EQ(symscan->SetConfig(&inst, &t), 0);
  ShortString out = MakeShort("old");
  symscan->GetConfig(&out, &inst);
  EXPECT_EQ(out.len, 0);
  // symscan's dialogue answers true even with no callback table bound.
  EXPECT_TRUE(symscan->UserDialogue(&inst, 0));
}

TEST(PluginConfig, DialogueWithoutACallbackTableAnswersFalse) {
  auto evaluate = LoadPlugin("evaluate.LMP");
  ASSERT_TRUE(evaluate);
  PluginInstance inst{};
  // evaluate's dialogue answers false when the instance has no callback table, as with this zeroed
  // one.
  EXPECT_FALSE(evaluate->UserDialogue(&inst, 0));
}

}  // namespace
