// bench_lumeta_pdf CONTROL_FILE OUT.pdf [PARAM]: opens the control file
// through the input filter beside the program, as `lumeta open` does, and
// writes the pages it makes as a PDF file (one PDF page per page, the same
// size, the same drawing), so that a PDF rasteriser can be timed on the
// same pages as lumeta's page writing.
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "common/host/inputfilter.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/openfile.h"

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv, "CONTROL_FILE OUT.pdf [PARAM]")) return 0;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_lumeta_pdf CONTROL_FILE OUT.pdf [PARAM]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bench_lumeta_pdf: %s: cannot be read\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TModule filter(ProgramFolder() + "CVQV3in.so");
  const auto init = reinterpret_cast<LminInitFn>(filter.Symbol("CORVELIN_LMIN_INIT"));
  const auto open = reinterpret_cast<LminOpenFn>(filter.Symbol("CORVELIN_LMIN_OPEN"));
  const auto close = reinterpret_cast<LminCloseFn>(filter.Symbol("CORVELIN_LMIN_CLOSE"));
  const auto nextPage = reinterpret_cast<LminNextPageFn>(filter.Symbol("CORVELIN_LMIN_NEXTPAGE"));
  const auto textFiles = reinterpret_cast<LminTextFilesFn>(filter.Symbol("CORVELIN_LMIN_TEXTFILES"));
  if (!filter || !init || !open || !close || !nextPage || init() != kFilterIdentification) {
    std::fprintf(stderr, "bench_lumeta_pdf: the input filter does not load\n");
    return 1;
  }
  EnsureGuiApplication();
  LumetaHost host{LumetaDocument{}};
  host.SetEcho(false);
  host.SetInput(std::move(bytes), argv[1]);
  if (textFiles) {
    TextChannel* input = nullptr;
    TextChannel* output = nullptr;
    textFiles(&input, &output);
    host.TakeOverChannels(input, output);
  }
  const ShortString param = MakeShort(argc > 3 ? argv[3] : "");
  if (open(host.Record(), &param) != kFilterOpened) {
    std::fprintf(stderr, "bench_lumeta_pdf: %s: the filter refused it\n", argv[1]);
    return 1;
  }
  for (int n = 0; n < kDefaultPageLimit; ++n) {
    host.AddPage(kFilterPageWidth, kFilterPageHeight);
    if (nextPage(host.Record()) == kFilterStop) {
      host.RemoveLastPage();
      break;
    }
  }
  close(host.Record());

  const auto& pages = host.Document().pages;
  QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
  pdf.setResolution(600);  // one device unit is one page unit, as on lumeta's pages
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter p;
  for (size_t i = 0; i < pages.size(); ++i) {
    pdf.setPageSize(QPageSize(QSizeF(pages[i].width / 600.0, pages[i].height / 600.0), QPageSize::Inch));
    if (i == 0 ? !p.begin(&pdf) : !pdf.newPage()) {
      std::fprintf(stderr, "bench_lumeta_pdf: %s: cannot be written\n", argv[2]);
      return 1;
    }
    p.save();
    host.PaintPage(static_cast<int>(i), p, host.PageImage(static_cast<int>(i)));
    p.restore();
  }
  p.end();
  std::printf("%zu\n", pages.size());
  return 0;
}
