// bench_scriptdesk_start [LINES]: writes a param stream of LINES lines
// (default two million, about 65 MB) holding 300 fields, the expression and
// the flags at its end, and times the configuration window's start-up on
// it, offscreen. The window must read the stream once, however many fields
// it looks up.
#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "common/host/paramstream.h"
#include "scriptdesk/configwindow.h"

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "[LINES]   (start-up on a param stream of LINES lines, default 2000000)")) return 0;
  const auto given = CountArgument(argc, argv, 1, 2000000);
  if (!given) return 2;
  const long lines = *given;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const TBenchFolder folder("bench-scriptdesk");
  if (folder.Name().empty()) return 1;
  const std::filesystem::path dir = folder.Name();
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const std::string doc = (dir / "big.json").string();

  std::vector<std::string> stream;
  stream.reserve(static_cast<size_t>(lines));
  for (long i = 0; i + 302 < lines; ++i) stream.push_back("note" + std::to_string(i) + "=some filler text here");
  for (int n = 1; n <= 300; ++n) stream.push_back("field" + std::to_string(n) + "=FIELD" + std::to_string(n));
  stream.push_back("expression=A+1");
  stream.push_back("flags=9");
  if (!WriteParamStream(ParamStreamName(doc, "FIELD1"), stream)) return 1;
  const auto bytes = std::filesystem::file_size(ParamStreamName(doc, "FIELD1"));

  QApplication app(argc, argv);
  const auto start = std::chrono::steady_clock::now();
  TForm1 form(doc, "FIELD1");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("start-up on a %.1f MB param stream (%ld lines, %d fields): %.2f s\n", bytes / 1e6, lines,
              form.ListBox1->count(), took.count());
  return 0;
}
