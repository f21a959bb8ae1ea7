// A stand-in for the configuration editor in the host tests. It records what
// it was started with and the param stream it found, then does what the
// environment tells it: rewrite the stream with given lines, and exit with a
// given code.
//   FAKE_SCRIPTDESK_SEEN   file that receives the arguments and the stream
//   FAKE_SCRIPTDESK_LINES  lines to save, separated by "|" (unset: no save)
//   FAKE_SCRIPTDESK_EXIT   exit code (default 0)
//   FAKE_SCRIPTDESK_HOLD   set: stays open (as a person leaves the window
//                          open) until a signal ends it, at most 2 minutes
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/host/paramstream.h"

int main(int argc, char** argv) {
  const char* seen = std::getenv("FAKE_SCRIPTDESK_SEEN");
  const std::string stream = argc == 3 ? ParamStreamName(argv[1], argv[2]) : std::string();
  if (seen) {
    std::ofstream out(seen, std::ios::binary);
    out << "argc=" << argc << "\n";
    for (int i = 1; i < argc; ++i) out << "arg" << i << "=" << argv[i] << "\n";
    out << "stream:\n" << ReadParamStreamText(stream).value_or("(none)");
  }
  if (const char* lines = std::getenv("FAKE_SCRIPTDESK_LINES")) {
    std::vector<std::string> list;
    std::string all = lines;
    size_t start = 0;
    for (size_t bar; (bar = all.find('|', start)) != std::string::npos; start = bar + 1)
      list.push_back(all.substr(start, bar - start));
    list.push_back(all.substr(start));
    WriteParamStream(stream, list);
  }
  if (std::getenv("FAKE_SCRIPTDESK_HOLD")) sleep(120);
  const char* code = std::getenv("FAKE_SCRIPTDESK_EXIT");
  return code ? std::atoi(code) : 0;
}
