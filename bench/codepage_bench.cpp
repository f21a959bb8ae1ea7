// Throughput of the code page codec on texts of the size engine string work
// sees (a few kilobytes): plain ASCII, mixed UTF-8 and Windows-1252 text.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/benchsupport.h"
#include "platform/codepage.h"

namespace {

template <typename F>
void Measure(const char* name, size_t bytes, F&& f) {
  constexpr int kRounds = 20000;
  size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) sink += f();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%-22s %8.0f MB/s  (%zu)\n", name, bytes * kRounds / took.count() / 1e6, sink);
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "   (the code page codec over ASCII and mixed text)")) return 0;
  constexpr size_t kSize = 4000;
  std::string ascii(kSize, 'a');
  for (size_t i = 0; i < kSize; i += 61) ascii[i] = ' ';
  std::string mixed;
  while (mixed.size() < kSize)
    mixed +=
        "Gr\xC3\xBC\xC3\x9F"
        "e, \xE2\x82\xAC 12 caf\xC3\xA9 ";
  std::string cp1252 = mixed;
  cp1252[3] = '\xE9';  // one stray byte: the whole text is Windows-1252

  const std::u16string wideAscii = AnsiToWide(ascii);
  const std::u16string wideMixed = AnsiToWide(mixed);
  Measure("AnsiToWide ascii", ascii.size(), [&] { return AnsiToWide(ascii).size(); });
  Measure("AnsiToWide utf-8", mixed.size(), [&] { return AnsiToWide(mixed).size(); });
  Measure("AnsiToWide 1252", cp1252.size(), [&] { return AnsiToWide(cp1252).size(); });
  Measure("WideToAnsi ascii", ascii.size(), [&] { return WideToAnsi(wideAscii).size(); });
  Measure("WideToAnsi mixed", mixed.size(), [&] { return WideToAnsi(wideMixed).size(); });
  return 0;
}
