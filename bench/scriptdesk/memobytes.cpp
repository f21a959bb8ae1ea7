// bench_scriptdesk_memo [LINES]: what the wizard's check and OK take to
// decide the bytes of a control file of LINES lines (default 20000) against
// what the memo shows, for the edits that make the comparison work hardest:
// none, one line changed, a line moved, every line changed, the whole file
// pasted again, and lines of
// 100 KB with a character changed or all replaced. Prints milliseconds per
// decision and the ratio to the unedited memo.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "scriptdesk/memotext.h"

namespace {

// Milliseconds per decision, over enough runs to last about a second.
double Time(const TMemoText& memo, const std::vector<std::u16string>& shown) {
  size_t runs = 0;
  size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double, std::milli> took{};
  do {
    sink += memo.Bytes(shown).size();
    ++runs;
    took = std::chrono::steady_clock::now() - start;
  } while (took.count() < 1000);
  if (sink == 0) std::printf("(nothing written)\n");
  return took.count() / static_cast<double>(runs);
}

std::vector<std::u16string> Lines(const std::string& bytes) {
  TMemoText memo;
  memo.Load(bytes);
  std::vector<std::u16string> lines(1);
  for (const char16_t unit : memo.ShownText()) {
    if (unit == TMemoText::kSeparator) {
      lines.emplace_back();
    } else {
      lines.back() += unit;
    }
  }
  return lines;
}

void Measure(const char* what, const std::string& file,
             const std::function<void(std::vector<std::u16string>&)>& edit) {
  TMemoText memo;
  memo.Load(file);
  std::vector<std::u16string> shown = Lines(file);
  const double unedited = Time(memo, shown);
  edit(shown);
  const double edited = Time(memo, shown);
  std::printf("%-48s %9.2f ms  (unedited %8.2f ms, ratio %6.1f)\n", what, edited, unedited, edited / unedited);
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "[LINES]   (a control file of LINES lines, default 20000)")) return 0;
  const auto given = CountArgument(argc, argv, 1, 20000);
  if (!given) return 2;
  const size_t count = static_cast<size_t>(*given);

  // Lines alike but for their number, a stray byte in each, some repeated
  // lines and mixed breaks, as a long script has them.
  std::string file;
  for (size_t i = 0; i < count; ++i) {
    if (i % 10 == 0) {
      file += "END;\r\n";
    } else {
      file += 'x';
      file += std::to_string(i);
      file += ":='caf\xE9';";
      file += i % 3 == 0 ? "\n" : "\r\n";
    }
  }
  std::printf("a file of %zu lines (%zu bytes)\n", count, file.size());
  Measure("unedited", file, [](std::vector<std::u16string>&) {});
  Measure("one line changed in the middle", file, [](auto& shown) { shown[shown.size() / 2] += u"!"; });
  Measure("a line moved from the start to the end", file, [](auto& shown) {
    shown.push_back(shown[1]);
    shown.erase(shown.begin() + 1);
  });
  Measure("a line changed every 100", file, [](auto& shown) {
    for (size_t i = 0; i < shown.size(); i += 100) shown[i] += u"!";
  });
  Measure("every other line changed", file, [](auto& shown) {
    for (size_t i = 0; i < shown.size(); i += 2) shown[i] += u"!";
  });
  Measure("every line changed", file, [](auto& shown) {
    for (auto& line : shown) line.front() = u'#';
  });
  Measure("every line given letters outside ASCII", file, [](auto& shown) {
    for (auto& line : shown) line += u"\u00E8\u00EA";
  });
  Measure("the whole file pasted a second time", file, [](auto& shown) {
    const std::vector<std::u16string> copy = shown;
    shown.insert(shown.end(), copy.begin(), copy.end());
  });

  std::string wide;
  for (int k = 0; k < 3; ++k) {
    wide += "s:='";
    for (size_t i = 0; i < 100000; ++i) wide += static_cast<char>('a' + (i * 7 + k) % 26);
    wide += "\xE9';\r\n";
  }
  std::printf("a file of three lines of 100 KB\n");
  Measure("a character changed in the middle of each", wide, [](auto& shown) {
    for (auto& line : shown) line[line.size() / 2] = u'#';
  });
  Measure("a character changed every 1000 in each", wide, [](auto& shown) {
    for (auto& line : shown) {
      for (size_t i = 0; i < line.size(); i += 1000) line[i] = u'#';
    }
  });
  Measure("each replaced by other text", wide, [](auto& shown) {
    for (auto& line : shown) {
      for (char16_t& unit : line) unit = unit == u'z' ? u'a' : static_cast<char16_t>(unit + 1);
    }
  });
  return 0;
}
