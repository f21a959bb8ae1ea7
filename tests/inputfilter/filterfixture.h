// The input filter as the stand-in host drives it: the built CVQV3in.so from
// the program folder, a host with no pages whose input is the control file,
// and the filter's output and the host's calls captured for the checks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standins/lumeta/filtermodule.h"
#include "standins/lumeta/host.h"

inline const std::string kFilterPath = std::string(QV3_BIN_DIR) + "/CVQV3in.so";
inline const std::string kHeaderLine = "// CORVELIN QV3 CONTROL\r\n";

class FilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    filter = InputFilterModule::Load(kFilterPath, error);
    ASSERT_TRUE(filter) << error;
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
      if (results.back() != kPageMade) break;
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

  static inline std::unique_ptr<InputFilterModule> filter;
  std::unique_ptr<LumetaHost> host;
};
