// The param stream is replaced whole: a fresh file beside it, renamed into
// place with the old file's mode; a file with other names is written in
// place, so that every name of it reads the new text.
#include "common/host/paramstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tempfolder.h"

namespace {

using ParamStreamWrite = TempFolder;

TEST_F(ParamStreamWrite, ReplacesTheFileKeepingItsModeAndLeavesNothingBeside) {
  Put("doc:paramA", "old text that is longer than the new one\r\n");
  ASSERT_EQ(chmod(Path("doc:paramA").c_str(), 0640), 0);
  ASSERT_TRUE(WriteParamStream(Path("doc:paramA"), {"1+1", "9"}));
  EXPECT_EQ(Get("doc:paramA"), "1+1\r\n9\r\n");
  struct stat st {};
  ASSERT_EQ(stat(Path("doc:paramA").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(ParamStreamWrite, AFileWithASecondNameIsWrittenInPlaceWholeUnderBoth) {
  Put("doc:paramA", "old text that is longer than the new one\r\n");
  ASSERT_EQ(link(Path("doc:paramA").c_str(), Path("other").c_str()), 0);
  ASSERT_TRUE(WriteParamStream(Path("doc:paramA"), {"1+1", "9"}));
  EXPECT_EQ(Get("doc:paramA"), "1+1\r\n9\r\n");
  EXPECT_EQ(Get("other"), "1+1\r\n9\r\n");
}

// Whoever may write into the document's folder can put a link at the
// stream's name: the link is replaced, the file it leads to never written.
TEST_F(ParamStreamWrite, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
  Put("target", "old\r\n");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("doc:paramB").c_str()), 0);
  ASSERT_TRUE(WriteParamStream(Path("doc:paramB"), {"new"}));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("doc:paramB")));
  EXPECT_EQ(Get("doc:paramB"), "new\r\n");
  EXPECT_EQ(Get("target"), "old\r\n");
}

TEST_F(ParamStreamWrite, UnwritablePlacesFailAndTouchNothing) {
  EXPECT_FALSE(WriteParamStream(Path("missing/doc:paramC"), {"x"}));
  EXPECT_FALSE(WriteParamStream("", {"x"}));
  std::filesystem::create_directory(Path("folder"));
  EXPECT_FALSE(WriteParamStream(Path("folder"), {"x"}));
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
}

}  // namespace
