/*
 * Tests for the install-folder helpers: FindInSearchPath looks for a "lumeta" file through PATH,
 * AbsoluteFolder makes a relative folder absolute from the current folder, and FolderIsWritable
 * probes whether a folder takes a file. TPathVariable and TCurrentFolder change PATH or the
 * current folder for one scope and put the old value back in their destructors, so each loop
 * iteration sees only its own case. The expected results show a found folder always ends in one
 * slash, quotes around an entry are dropped, and nothing in an entry is expanded.
 */
#include "installer/installfolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "zipbuilder.h"

namespace fs = std::filesystem;

namespace {

// Sets PATH for one test and puts the old one back.
class TPathVariable {
 public:
  explicit TPathVariable(const std::string& value) {
    // Whether PATH existed is kept apart from its text, so an unset PATH is not brought back as an
    // empty one.
    if (const char* old = std::getenv("PATH")) old_ = old, had_ = true;
    setenv("PATH", value.c_str(), 1);
  }
  ~TPathVariable() {
    if (had_)
      setenv("PATH", old_.c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Entries are tried in order and the first one holding a file named lumeta wins: in
// "::root/hasfolder:root/second" the two empty entries are passed over and hasfolder is skipped
// because its lumeta is a folder, giving root/second/.
TEST(FindInSearchPath, EntriesAreTakenAsTheyStand) {
  TTempFolder tmp;
  const std::string root = tmp.Path().string();
  for (const char* folder : {"Program Files/Host", "PROGRA~1/Host", "quoted dir", "plain", "second"}) {
    fs::create_directories(tmp.Path() / folder);
    WriteText(tmp.Path() / folder / "lumeta", "#!/bin/sh\n");
  }
  fs::create_directories(tmp.Path() / "hasfolder" / "lumeta");
  fs::create_directories(tmp.Path() / "none");
  struct Case {
    std::string path;
    std::string found;
  };
  const std::vector<Case> cases = {
      {root + "/none:" + root + "/Program Files/Host", root + "/Program Files/Host/"},
      {root + "/PROGRA~1/Host", root + "/PROGRA~1/Host/"},
      {"\"" + root + "/quoted dir\"", root + "/quoted dir/"},
      {root + "/none:\"" + root + "/quoted dir/\":" + root + "/plain", root + "/quoted dir/"},
      {root + "/plain/:" + root + "/second", root + "/plain/"},
      {"::" + root + "/hasfolder:" + root + "/second", root + "/second/"},
      // Nothing is expanded: "~" is a character, a blank belongs to the name.
      {"~/plain:" + root + "/plain :" + root + "/none", ""},
      {"\"" + root + "/plain", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so PATH is restored at the end of each case before the next one
    // sets it.
    TPathVariable path(c.path);
    EXPECT_EQ(FindInSearchPath("lumeta"), c.found) << c.path;
  }
}

// Runs in another current folder for one test and goes back.
class TCurrentFolder {
 public:
  // The old folder is read before the change so the destructor can go back to it.
  explicit TCurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~TCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A relative entry is found from the current folder and comes back
// absolute: the elevated run that gets it starts in another folder.
TEST(FindInSearchPath, RelativeEntriesComeBackAbsolute) {
  TTempFolder tmp;
  // The expected results are built on the canonical form of the temporary folder, and ".",
  // "./bin/." and ".//bin//" must all reduce to it.
  const std::string root = fs::canonical(tmp.Path()).string();
  fs::create_directories(tmp.Path() / "bin");
  WriteText(tmp.Path() / "bin" / "lumeta", "x");
  // A lumeta in the root too, so the entries "." and "./" find something.
  WriteText(tmp.Path() / "lumeta", "x");
  TCurrentFolder here(tmp.Path());
  struct Case {
    std::string path;
    std::string found;
  } cases[] = {
      {".", root + "/"},        {"./", root + "/"},          {"bin", root + "/bin/"},
      {"./bin/.", root + "/bin/"}, {"\"bin\"", root + "/bin/"}, {"none:.//bin//", root + "/bin/"},
  };
  for (const Case& c : cases) {
    TPathVariable path(c.path);
    EXPECT_EQ(FindInSearchPath("lumeta"), c.found) << c.path;
  }
  // A relative folder is joined to the current folder; an absolute one comes back as given, dots
  // and trailing slash kept; empty stays empty.
  EXPECT_EQ(AbsoluteFolder("chosen/sub"), root + "/chosen/sub");
  EXPECT_EQ(AbsoluteFolder("/opt/./x/"), "/opt/./x/");
  EXPECT_EQ(AbsoluteFolder(""), "");
}

TEST(FindInSearchPath, TildeIsNotTheHomeFolder) {
  TTempFolder tmp;
  WriteText(tmp.Path() / "lumeta", "x");
  const char* oldHome = std::getenv("HOME");
  std::string keep = oldHome ? oldHome : "";
  // HOME points at a folder that holds lumeta, so a "~" that was expanded would find it; the empty
  // result shows it is not.
  setenv("HOME", tmp.Path().c_str(), 1);
  {
    TPathVariable path("~");
    EXPECT_EQ(FindInSearchPath("lumeta"), "");
  }
  // HOME is put back, or unset again when it had no value.
  if (oldHome)
    setenv("HOME", keep.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(FolderIsWritable, WritableFolderAndTheProbeRemoved) {
  TTempFolder tmp;
  EXPECT_TRUE(FolderIsWritable(tmp.Path().string()));
  EXPECT_TRUE(FolderIsWritable(tmp.Path().string() + "/"));
  // An empty listing afterwards shows the probe file was removed after each of the two calls.
  EXPECT_TRUE(Listing(tmp.Path()).empty());
}

TEST(FolderIsWritable, FoldersThatCannotBeWritten) {
  TTempFolder tmp;
  WriteText(tmp.Path() / "file", "x");
  EXPECT_FALSE(FolderIsWritable((tmp.Path() / "missing").string() + "/"));
  EXPECT_FALSE(FolderIsWritable((tmp.Path() / "file").string() + "/"));
  EXPECT_FALSE(FolderIsWritable(""));
  // Not writable even for root.
  EXPECT_FALSE(FolderIsWritable("/proc/"));
  // Only the file the test wrote is left, so no failed probe leaves anything behind.
  EXPECT_EQ(Listing(tmp.Path()), std::vector<std::string>{"file"});
}

TEST(FolderIsWritable, ReadOnlyFolder) {
  TTempFolder tmp;
  fs::path ro = tmp.Path() / "ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms(0555));
  // Root, for one, can write into a 0555 folder; the mode is restored before skipping so the
  // temporary folder can be removed.
  if (access(ro.c_str(), W_OK) == 0) {
    fs::permissions(ro, fs::perms(0755));
    GTEST_SKIP() << "this user writes into read-only folders";
  }
  EXPECT_FALSE(FolderIsWritable(ro.string() + "/"));
  // Write permission back so the folder can be listed and cleaned up.
  fs::permissions(ro, fs::perms(0755));
  EXPECT_TRUE(Listing(ro).empty());
}

}  // namespace
