// The input filter as the host loads it, and the host's side of its
// document cycle: the control file's bytes served through HostReadInput,
// open, one page per next-page call until the filter says the document has
// ended, close.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "inputfilter/lmInFilter.h"

class LumetaHost;

class InputFilterModule {
 public:
  // Loads the shared object at `path` (a full path). Null with `error` set
  // when it cannot be loaded, lacks an export or answers another interface.
  static std::unique_ptr<InputFilterModule> Load(const std::string& path, std::string& error);
  ~InputFilterModule();
  InputFilterModule(const InputFilterModule&) = delete;
  InputFilterModule& operator=(const InputFilterModule&) = delete;

  CorvelinLminInitFn Init = nullptr;
  CorvelinLminOpenFn Open = nullptr;
  CorvelinLminCloseFn Close = nullptr;
  CorvelinLminNextPageFn NextPage = nullptr;
  CorvelinLminTextFilesFn TextFiles = nullptr;
  CorvelinLminDescriptionFn Description = nullptr;
  CorvelinLminDocFlagsFn DocFlags = nullptr;
  CorvelinLminNumPagesFn NumPages = nullptr;
  CorvelinLminSetParamFn SetParam = nullptr;
  CorvelinLminEndFn End = nullptr;

 private:
  InputFilterModule() = default;
  void* handle_ = nullptr;
};

// The size of every page the host makes for the filter: US Letter in 1/600 inch.
inline constexpr int kFilterPageWidth = 5100;
inline constexpr int kFilterPageHeight = 6600;
// Pages made at most when the caller sets no limit.
inline constexpr int kDefaultMaxPages = 1000;

// The filter's document cycle over `host`, whose input is already set: open
// with `parameter`, then pages until the filter stops or `maxPages` are made.
// A page whose run ends the document is not kept. Returns the open result;
// `pages` is the number of pages made.
int32_t RunFilterDocument(InputFilterModule& filter, LumetaHost& host, const std::string& parameter,
                          int maxPages, int& pages);

// lumeta open: runs `file` through the filter at `filterPath`, writes the
// pages into `outDir` when it is not empty, prints the number of pages on
// `out`; the filter's lines and the host's messages go to `err`.
int OpenInputFile(const std::string& file, const std::string& filterPath,
                  const std::string& parameter, int maxPages, const std::string& outDir,
                  std::ostream& out, std::ostream& err);

// The filter beside the program: the program folder's CVQV3in.so.
std::string DefaultFilterPath();
