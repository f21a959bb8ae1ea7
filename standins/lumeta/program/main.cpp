// lumeta: the stand-in host on the command line.
#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/stopsignals.h"
#include "standins/lumeta/commands.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/openfile.h"

namespace {

constexpr char kUsage[] =
    "usage: lumeta run DOC.json [--out DIR]\n"
    "       lumeta configure DOC.json FIELD\n"
    "       lumeta open FILE [--param TEXT] [--pages N] [--out DIR]\n";

int Usage(const std::string& why) {
  std::cerr << "lumeta: " << why << "\n" << kUsage;
  return kExitBadInput;
}

int RunCommand(const std::vector<std::string>& args) {
  EnsureGuiApplication();
  const std::string command = args[0];
  if (command == "run") {
    std::string doc, outDir;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--out") {
        if (++i == args.size()) return Usage("--out needs a folder");
        outDir = args[i];
      } else if (doc.empty()) {
        doc = args[i];
      } else {
        return Usage("unexpected argument \"" + args[i] + "\"");
      }
    }
    if (doc.empty()) return Usage("run needs a document");
    return RunDocument(doc, DefaultPluginFolder(), outDir, std::cout, std::cerr);
  }
  if (command == "configure") {
    if (args.size() != 3) return Usage("configure needs a document and a field name");
    return ConfigureField(args[1], args[2], DefaultPluginFolder(), std::cout, std::cerr);
  }
  if (command == "open") {
    std::string file, param, outDir;
    int pages = kDefaultPageLimit;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--param" || a == "--pages" || a == "--out") {
        if (i + 1 == args.size()) return Usage(a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--param") {
          // The filter gets a short string: a longer text would lose its
          // end, and the items after it, without a word.
          if (v.size() > kMaxShortString)
            return Usage("--param is " + std::to_string(v.size()) + " bytes long, but the filter takes at most " +
                         std::to_string(kMaxShortString));
          param = v;
        } else if (a == "--out") {
          outDir = v;
        } else {
          char* end = nullptr;
          const long n = std::strtol(v.c_str(), &end, 10);
          // A run of no page would make nothing and say nothing about it.
          if (v.empty() || *end != '\0' || n < 1 || n > 100000)
            return Usage("--pages needs a number of pages from 1 to 100000");
          pages = static_cast<int>(n);
        }
      } else if (file.empty()) {
        file = a;
      } else {
        return Usage("unexpected argument \"" + a + "\"");
      }
    }
    if (file.empty()) return Usage("open needs a file");
    return OpenFile(file, param, pages, outDir, DefaultFilterPath(), std::cout, std::cerr);
  }
  return Usage("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the results that goes away is an output that could not be
  // written (reported, its own exit code), not the end of the program.
  signal(SIGPIPE, SIG_IGN);
  // Each thread that allocates would get an allocation arena of its own,
  // 64 MB of address space apiece: with the page writers and the painter's
  // threads that is most of what a limit on address space leaves, though
  // little of it is used. Two arenas serve them all.
  mallopt(M_ARENA_MAX, 2);
  KeepMemoryReserve();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage << std::flush;
    return std::cout ? kExitDone : kExitOutputLost;
  }
  // Ctrl-C, kill or a closed terminal end the command after the field or
  // page at hand, whose script ends as HALT ends it; the document is closed,
  // so that what the scripts wrote reaches the disk, and the process then
  // ends by the signal all the same.
  const TStopSignals stopSignals;
  const int code = RunCommand(args);
  if (const int signal = stopSignals.Caught()) {
    std::cerr << "lumeta: stopped by " << SysSignalName(signal) << std::endl;
    return kExitPartly;
  }
  return code;
}
