// The input filter as the stand-in host drives it: the built CVQV3in.so from
// the program folder, a host with no pages whose input is the control file,
// and the filter's output and the host's calls captured for the checks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/host/inputfilter.h"
#include "inputfilter/documentcycle.h"
#include "platform/dynlib.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/openfile.h"

inline const std::string kFilterPath = std::string(QV3_BIN_DIR) + "/CVQV3in.so";
inline const std::string kHeaderLine = "// CORVELIN QV3 CONTROL\r\n";

// The filter's ten exports, bound by name.
struct FilterExports {
  explicit FilterExports(const std::string& path) : module(path) {
    if (!module) return;
    Bind("CORVELIN_LMIN_INIT", Init);
    Bind("CORVELIN_LMIN_OPEN", Open);
    Bind("CORVELIN_LMIN_CLOSE", Close);
    Bind("CORVELIN_LMIN_NEXTPAGE", NextPage);
    Bind("CORVELIN_LMIN_TEXTFILES", TextFiles);
    Bind("CORVELIN_LMIN_DESCRIPTION", Description);
    Bind("CORVELIN_LMIN_DOCFLAGS", DocFlags);
    Bind("CORVELIN_LMIN_NUMPAGES", NumPages);
    Bind("CORVELIN_LMIN_SETPARAM", SetParam);
    Bind("CORVELIN_LMIN_END", End);
  }
  bool Complete() const {
    return Init && Open && Close && NextPage && TextFiles && Description && DocFlags && NumPages &&
           SetParam && End;
  }
  template <typename Fn>
  void Bind(const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(module.Symbol(name));
  }

  TModule module;
  LminInitFn Init = nullptr;
  LminOpenFn Open = nullptr;
  LminCloseFn Close = nullptr;
  LminNextPageFn NextPage = nullptr;
  LminTextFilesFn TextFiles = nullptr;
  LminDescriptionFn Description = nullptr;
  LminDocFlagsFn DocFlags = nullptr;
  LminNumPagesFn NumPages = nullptr;
  LminSetParamFn SetParam = nullptr;
  LminEndFn End = nullptr;
};

class FilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    filter = std::make_unique<FilterExports>(kFilterPath);
    ASSERT_TRUE(filter->Complete()) << kFilterPath;
  }
  static void TearDownTestSuite() { filter.reset(); }

  void SetUp() override {
    ASSERT_TRUE(filter);
    host = std::make_unique<LumetaHost>(LumetaDocument{});
    host->SetEcho(false);
    host->EnableCallLog(true);
    TextChannel* input = nullptr;
    TextChannel* output = nullptr;
    filter->TextFiles(&input, &output);
    host->TakeOverChannels(input, output);
  }
  void TearDown() override {
    // No test leaves a document open for the next one.
    if (host && host->Record()->FilterDocument) filter->Close(host->Record());
  }

  void Serve(const std::string& bytes, const std::string& name = "/docs/report.qv3") {
    host->SetInput(std::vector<uint8_t>(bytes.begin(), bytes.end()), name);
  }
  int32_t Open(const std::string& bytes, const std::string& parameter = "") {
    Serve(bytes);
    const ShortString text = MakeShort(parameter);
    return filter->Open(host->Record(), &text);
  }
  // Next page until the filter stops, at most `max` calls; the results.
  std::vector<int32_t> Pages(int max) {
    std::vector<int32_t> results;
    for (int i = 0; i < max; ++i) {
      host->AddPage(kFilterPageWidth, kFilterPageHeight);
      results.push_back(filter->NextPage(host->Record()));
      if (results.back() != kFilterPageMade) break;
    }
    return results;
  }
  // The host calls of one entry, by its log name.
  std::vector<std::string> Calls(const std::string& entry) const {
    std::vector<std::string> found;
    for (const std::string& c : host->CallLog())
      if (c.starts_with(entry + "(")) found.push_back(c);
    return found;
  }

  static inline std::unique_ptr<FilterExports> filter;
  std::unique_ptr<LumetaHost> host;
};
