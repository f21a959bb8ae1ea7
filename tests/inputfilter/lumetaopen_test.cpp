// lumeta open in-process: the example document, and the files it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "filterfixture.h"
#include "standins/lumeta/commands.h"

namespace {

struct OpenRun {
  int code;
  std::string out, err;
};

OpenRun OpenFile(const std::string& file, const std::string& parameter = "",
                 int maxPages = kDefaultMaxPages) {
  std::ostringstream out, err;
  const int code = OpenInputFile(file, kFilterPath, parameter, maxPages, "", out, err);
  return {code, out.str(), err.str()};
}

TEST(LumetaOpen, TheExampleMakesThreePages) {
  const OpenRun run = OpenFile(std::string(QV3_SOURCE_DIR) + "/examples/pages.qv3", "A title");
  EXPECT_EQ(run.code, kExitDone) << run.err;
  EXPECT_EQ(run.out, "3\n");
  const OpenRun two = OpenFile(std::string(QV3_SOURCE_DIR) + "/examples/pages.qv3", "", 2);
  EXPECT_EQ(two.out, "2\n");
}

TEST(LumetaOpen, RefusesWhatIsNoControlFile) {
  const OpenRun missing = OpenFile(std::string(QV3_SOURCE_DIR) + "/examples/no-such-file.qv3");
  EXPECT_EQ(missing.code, kExitBadInput);
  EXPECT_EQ(missing.out, "");
  // A script that compiles but lacks the header line.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("qv3open-" + std::to_string(getpid()) + ".qv3"))
          .string();
  std::ofstream(file) << "WRITELN('a');\nWRITELN('b');\n";
  const OpenRun notControl = OpenFile(file);
  std::filesystem::remove(file);
  EXPECT_EQ(notControl.code, kExitBadInput);
  EXPECT_EQ(notControl.out, "0\n");
  EXPECT_NE(notControl.err.find("not a control file"), std::string::npos) << notControl.err;
}

}  // namespace
