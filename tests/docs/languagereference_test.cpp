// docs/language.md against the engine: every built-in of the table has one
// entry whose heading gives its argument kinds, and every example marked
// runnable prints, under qv3, exactly the output shown beside it.
//
// A built-in's heading is a level-4 heading holding one code span:
//   #### `COPY(S text, I index, I count) → S`
// Each argument begins with its kind letter (S string, I number, B boolean,
// L list, H composer, F text file, T table, R SQL table, Q SQL database,
// O overlay, ? any; "S|L" names alternatives, the first is the table's);
// [ ] marks optional arguments; an argument without a kind letter, or
// written "NAME...", is checked by the built-in itself and has no letter in
// the table. The letters in order must be the table's signature.
//
// A runnable example is a ```qv3 run block (optionally "exit=N" and
// "args=A,B") followed by an ```output block: qv3 runs it in a fresh folder
// and must print exactly that block, nothing on standard error, and end
// with N (0 unless given). A plain ```qv3 block is shown, not run (it needs
// a display, a document or the SQL service), and must compile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/builtintable.h"
#include "tests/support/childrun.h"
#include "tests/support/enginetest.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReferenceLines() {
  std::ifstream in(fs::path(QV3_SOURCE_DIR) / "docs" / "language.md", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The kind letters of one heading's argument list, or an explanation of
// why the heading cannot be read.
struct THeading {
  std::string name, kinds, problem;
};

THeading ReadHeading(const std::string& line) {
  THeading h;
  const size_t open = line.find('`'), close = line.rfind('`');
  if (open == std::string::npos || close <= open) {
    h.problem = "no code span";
    return h;
  }
  const std::string code = line.substr(open + 1, close - open - 1);
  size_t i = 0;
  while (i < code.size() && (std::isupper(static_cast<unsigned char>(code[i])) || code[i] == '_')) ++i;
  h.name = code.substr(0, i);
  if (h.name.empty()) h.problem = "no name";
  if (i >= code.size() || code[i] != '(') return h;  // no argument list
  const size_t end = code.find(')', i);
  if (end == std::string::npos) {
    h.problem = "argument list not closed";
    return h;
  }
  std::string args = code.substr(i + 1, end - i - 1);
  for (char& c : args)
    if (c == '[' || c == ']') c = ' ';
  std::stringstream parts(args);
  static const std::regex kind("^([SIBLHFTRQO?])(\\|[SIBLHFTRQO])* +\\S");
  for (std::string arg; std::getline(parts, arg, ',');) {
    arg = Trim(arg);
    if (arg.empty() || (arg.size() >= 3 && arg.compare(arg.size() - 3, 3, "...") == 0)) continue;
    std::smatch m;
    if (std::regex_search(arg, m, kind)) h.kinds += m[1].str();
  }
  return h;
}

TEST(LanguageReference, EveryBuiltInOnceWithTheTablesArgumentKinds) {
  std::map<std::string, std::string> table;
  for (const TBuiltinEntry& e : kBuiltins) table[std::string(e.name)] = std::string(e.signature);

  std::map<std::string, int> seen;
  for (const std::string& line : ReferenceLines()) {
    if (line.rfind("#### ", 0) != 0) continue;
    const THeading h = ReadHeading(line);
    ASSERT_TRUE(h.problem.empty()) << h.problem << ": " << line;
    ++seen[h.name];
    const auto it = table.find(h.name);
    if (it == table.end()) {
      ADD_FAILURE() << "the reference describes " << h.name << ", which is no built-in: " << line;
      continue;
    }
    EXPECT_EQ(h.kinds, it->second) << "argument kinds of " << h.name << " differ from the table: " << line;
  }
  for (const auto& [name, signature] : table) {
    EXPECT_EQ(seen[name], 1) << name << " (" << signature << ") has " << seen[name]
                             << " entries in docs/language.md, not one";
  }
}

// The fenced blocks of the reference, in order.
struct TBlock {
  int line = 0;      // of the opening fence, from 1
  std::string info;  // what follows the opening ```
  std::string text;
};

std::vector<TBlock> FencedBlocks() {
  const std::vector<std::string> lines = ReferenceLines();
  std::vector<TBlock> blocks;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    TBlock b;
    b.line = static_cast<int>(i + 1);
    b.info = Trim(lines[i].substr(3));
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) b.text += lines[i] + "\n";
    blocks.push_back(b);
  }
  return blocks;
}

struct TExample {
  int line = 0;
  std::string source, output;
  int exit = 0;
  std::vector<std::string> args;
};

// A malformed runnable example is a failure of its own.
std::vector<TExample> RunnableExamples() {
  const std::vector<TBlock> blocks = FencedBlocks();
  std::vector<TExample> examples;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].info.rfind("qv3 run", 0) != 0) continue;
    TExample e;
    e.line = blocks[i].line;
    std::stringstream info(blocks[i].info.substr(7));
    for (std::string word; info >> word;) {
      if (word.rfind("exit=", 0) == 0) e.exit = std::stoi(word.substr(5));
      else if (word.rfind("args=", 0) == 0) {
        std::stringstream list(word.substr(5));
        for (std::string a; std::getline(list, a, ',');) e.args.push_back(a);
      } else ADD_FAILURE() << "line " << e.line << ": unknown word in the block's heading: " << word;
    }
    if (i + 1 >= blocks.size() || blocks[i + 1].info != "output") {
      ADD_FAILURE() << "line " << e.line << ": a runnable example without an ```output block after it";
      continue;
    }
    e.source = blocks[i].text;
    e.output = blocks[++i].text;
    examples.push_back(e);
  }
  return examples;
}

TEST(LanguageReference, RunnableExamplesPrintWhatTheReferenceShows) {
  const std::vector<TExample> examples = RunnableExamples();
  ASSERT_GE(examples.size(), 20u) << "the runnable examples were not found";
  const fs::path base = fs::temp_directory_path() / ("qv3-language-" + std::to_string(getpid()));
  for (const TExample& e : examples) {
    const fs::path folder = base / std::to_string(e.line);
    fs::create_directories(folder);
    std::ofstream(folder / "example.qv3", std::ios::binary) << e.source;
    std::vector<std::string> args = {std::string(QV3_BIN_DIR) + "/qv3", "example.qv3"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    TChildOptions options;
    options.folder = folder.string();
    // The examples show a point as the decimal separator and run without dialogs.
    options.env = {"LC_ALL=C.UTF-8", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const TChildRun run = RunChild(args, options);
    EXPECT_EQ(run.out, e.output) << "example at line " << e.line << " of docs/language.md";
    EXPECT_EQ(run.err, "") << "example at line " << e.line;
    EXPECT_EQ(run.exitCode, e.exit) << "example at line " << e.line;
  }
  fs::remove_all(base);
}

// The examples that need a display, a document or the SQL service are not
// run, but they must still compile as they stand.
TEST(LanguageReference, ExamplesNotRunStillCompile) {
  int count = 0;
  for (const TBlock& b : FencedBlocks()) {
    if (b.info != "qv3") continue;
    ++count;
    EXPECT_EQ(CompileError(b.text), "") << "example at line " << b.line << " of docs/language.md:\n" << b.text;
  }
  EXPECT_GE(count, 5) << "the examples that are not run were not found";
}

TEST(LanguageReference, TheReadmesFirstScreenLinksIt) {
  std::ifstream in(fs::path(QV3_SOURCE_DIR) / "README.md");
  std::string screen;
  std::string line;
  for (int n = 0; n < 24 && std::getline(in, line); ++n) screen += line + "\n";
  EXPECT_NE(screen.find("(docs/language.md)"), std::string::npos) << screen;
}

}  // namespace
