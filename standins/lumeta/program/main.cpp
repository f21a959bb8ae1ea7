// lumeta: the stand-in host on the command line.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "standins/lumeta/commands.h"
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
  if (command == "open") return Usage("open needs the input filter, which is not built yet");
  return Usage("unknown command \"" + command + "\"");
}
