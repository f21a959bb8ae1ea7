// bench_scriptdesk_memo [LINES]: what the wizard's check and OK take to
// decide the bytes of a control file of LINES lines (default 20000) against
// what the memo shows, each memo line knowing the file line it grew from,
// for the edits that make the comparison work hardest:
// none, one line changed, a line moved, every line changed, the whole file
// pasted again, and lines of
// 100 KB with a character changed or all replaced. Prints milliseconds per
// decision and the ratio to the unedited memo.
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "scriptdesk/memotext.h"

namespace {

// The processor time this thread has taken, in milliseconds: what a
// decision costs, however busy the machine is with other work.
double ThreadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Milliseconds per decision, over enough runs to take about a second.
double Time(const TMemoText& memo, const std::vector<std::u16string>& shown, const std::vector<int>& tags) {
  size_t runs = 0;
  size_t sink = 0;
  const double start = ThreadMs();
  double took = 0;
  do {
    sink += memo.Bytes(shown, tags).size();
    ++runs;
    took = ThreadMs() - start;
  } while (took < 1000);
  if (sink == 0) std::printf("(nothing written)\n");
  return took / static_cast<double>(runs);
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

// The memo's lines carry the file line each grew from, as the wizard's
// memo keeps them: a line moved or pasted is a new line.
void Measure(const char* what, const std::string& file,
             const std::function<void(std::vector<std::u16string>&)>& edit) {
  TMemoText memo;
  memo.Load(file);
  std::vector<std::u16string> shown = Lines(file);
  std::vector<int> tags(shown.size());
  for (size_t i = 0; i < tags.size(); ++i) tags[i] = static_cast<int>(i);
  const double unedited = Time(memo, shown, tags);
  const std::vector<std::u16string> before = shown;
  edit(shown);
  // Lines removed or put in before a line take its tag along; a line that
  // reads otherwise keeps its own (it was typed into).
  std::vector<int> after(shown.size(), -1);
  if (shown.size() == before.size()) {
    after = tags;
  } else {
    for (size_t i = 0, j = 0; i < shown.size() && j < before.size(); ++i) {
      while (j < before.size() && before[j] != shown[i]) ++j;
      if (j < before.size()) after[i] = static_cast<int>(j++);
    }
  }
  const double edited = Time(memo, shown, after);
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

  std::string mega = "s:='";
  for (size_t i = 0; i < 1000000; ++i) mega += static_cast<char>('a' + (i * 7) % 26);
  mega += "\xE9';\r\nWRITE(s);\r\n";
  std::printf("a file with a line of 1 MB\n");
  Measure("a character typed in the middle of it", mega, [](auto& shown) {
    std::u16string& line = shown.front();
    line = line.substr(0, line.size() / 2) + u'#' + line.substr(line.size() / 2);
  });
  return 0;
}
