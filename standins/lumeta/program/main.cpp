// lumeta: the stand-in host on the command line.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "standins/lumeta/commands.h"
#include "standins/lumeta/filtermodule.h"
#include "standins/lumeta/host.h"

namespace {

constexpr char kUsage[] =
    "usage: lumeta run DOC.json [--out DIR]\n"
    "       lumeta configure DOC.json FIELD\n"
    "       lumeta open FILE [--param TEXT] [--pages N] [--out DIR]\n";

int Usage(const std::string& why) {
  std::cerr << "lumeta: " << why << "\n" << kUsage;
  return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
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
    std::string file, outDir, parameter;
    int maxPages = kDefaultMaxPages;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--out" || args[i] == "--param" || args[i] == "--pages") {
        if (i + 1 == args.size()) return Usage(args[i] + " needs a value");
        const std::string& value = args[++i];
        if (args[i - 1] == "--out") {
          outDir = value;
        } else if (args[i - 1] == "--param") {
          parameter = value;
        } else {
          char* end = nullptr;
          const long n = std::strtol(value.c_str(), &end, 10);
          if (value.empty() || *end != '\0' || n < 0 || n > std::numeric_limits<int>::max())
            return Usage("--pages needs a number of pages");
          maxPages = static_cast<int>(n);
        }
      } else if (file.empty()) {
        file = args[i];
      } else {
        return Usage("unexpected argument \"" + args[i] + "\"");
      }
    }
    if (file.empty()) return Usage("open needs a control file");
    return OpenInputFile(file, DefaultFilterPath(), parameter, maxPages, outDir, std::cout, std::cerr);
  }
  return Usage("unknown command \"" + command + "\"");
}
