// The lumeta commands, callable in-process (the program only parses its
// command line). Each writes results to `out` and everything else (its own
// messages, what plug-ins write and report) to `err`, and returns the exit
// code: 0 done; 1 a plug-in could not be loaded, a field's action reported an
// error or a page could not be written; 2 bad command line, bad document or a
// file that cannot be read; 3 the results could not be written to `out`.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int kExitDone = 0;
inline constexpr int kExitPartly = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitOutputLost = 3;

// Runs the plug-in of each configured field in document order and prints
// all field values as one JSON object by name; with `outDir` also writes
// every page as outDir/page-NNN.png.
int RunDocument(const std::string& docPath, const std::string& pluginFolder, const std::string& outDir,
                std::ostream& out, std::ostream& err);

// Runs a field's configuration dialogue; when the plug-in reports a change,
// stores its new configuration text in the document file and prints it.
int ConfigureField(const std::string& docPath, const std::string& fieldName, const std::string& pluginFolder,
                   std::ostream& out, std::ostream& err);

// Flushes the results written to `out`; false, said on `err`, when they
// could not be written: the command then exits with kExitOutputLost.
bool ResultsWritten(std::ostream& out, std::ostream& err);

// While a document's scripts work (the plug-ins of `run`, the control file
// of `open`), the current folder is the document's, as in a viewer: the
// relative names its scripts and configuration hold (a control file, the
// files a script opens or draws) are the document's. The caller's folder is
// the current one again afterwards.
class DocumentFolderScope {
 public:
  explicit DocumentFolderScope(const std::string& documentPath);
  ~DocumentFolderScope();
  DocumentFolderScope(const DocumentFolderScope&) = delete;
  DocumentFolderScope& operator=(const DocumentFolderScope&) = delete;
  // Empty when the document's folder is the current one.
  const std::string& Error() const { return error_; }

 private:
  int caller_ = -1;
  std::string error_;
};

// A name from the command line made absolute, so that it stays the
// caller's once the current folder is the document's.
std::string FromCaller(const std::string& path);

// The file name of page `number` (from 1) of a document whose last page is
// `last`: "page-001.png", with as many digits as `last` needs when that is
// more than three ("page-0001.png" ... "page-1000.png"), so that the names
// sort in page order.
std::string PageFileName(size_t number, size_t last);

// Removes from `folder` the page files an earlier run left there: page
// files of any number of digits ("page-001.png", "page-0001.png", ...; a
// regular file or a link) and the temporary files of page writers that are
// no longer running ("page-001.png.new-PID-N"); nothing else, and no
// folder. The pages in the folder are then this run's alone. False, said on
// `err`, when one cannot be removed: the run is refused. A folder that does
// not exist holds none.
bool RemoveEarlierPages(const std::string& folder, std::ostream& err);

class LumetaHost;
// Writes every page of the host as outDir/PageFileName(first + i, last);
// `last` 0 is the host's last page. With `written`, one entry per page is
// appended: whether it was written. False when a page cannot be written
// (said on `err`).
bool WritePages(LumetaHost& host, const std::string& outDir, std::ostream& err, size_t first = 1, size_t last = 0,
                std::vector<bool>* written = nullptr);

// The folder the host loads plug-ins from: "plugins" beside the program.
std::string DefaultPluginFolder();
