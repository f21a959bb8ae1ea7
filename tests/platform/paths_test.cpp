#include "platform/paths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "platform/dynlib.h"
#include "platform/syserror.h"
#include "tests/support/childrun.h"

namespace {

TEST(Paths, BackslashBecomesSlashForTheOs) {
  EXPECT_EQ(NativePath("a\\b/c\\d.txt"), "a/b/c/d.txt");
  EXPECT_EQ(FolderOf("C:\\Prog\\a.exe"), "C:\\Prog\\");
  EXPECT_EQ(FolderOf("/usr/bin/x"), "/usr/bin/");
  EXPECT_EQ(FolderOf("x.exe"), "");
  EXPECT_EQ(SeparatorFor("C:\\a"), '\\');
  EXPECT_EQ(SeparatorFor("/a/b"), '/');
  EXPECT_EQ(SeparatorFor("data"), '/');
}

TEST(Paths, ProgramAndModulePathNameThisTestProgram) {
  const std::string self = ProgramPath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.substr(self.rfind('/') + 1), "platform_tests");
  EXPECT_EQ(ProgramFolder(), self.substr(0, self.rfind('/') + 1));
  EXPECT_EQ(ProgramFolder(), std::string(QV3_BIN_DIR) + "/");
  static int here;
  EXPECT_EQ(ModulePath(&here), self);
}

// A program started by name through the search path: the loader knows it
// only as "platform_tests", and the current folder holds a file of that name
// that is not the program. The check above, run in such a child, still
// finds this program's own file and folder.
TEST(Paths, ProgramStartedByNameFromAnotherFolderFindsItsOwnFile) {
  char folder[] = "/tmp/qv3paths-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string decoy = std::string(folder) + "/platform_tests";
  FILE* f = fopen(decoy.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not the program\n", f);
  fclose(f);
  // posix_spawnp searches the caller's PATH.
  const char* oldPath = getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (std::string(QV3_BIN_DIR) + ":" + saved).c_str(), 1);
  TChildOptions options;
  options.folder = folder;
  const TChildRun run =
      RunChild({"platform_tests", "--gtest_filter=Paths.ProgramAndModulePathNameThisTestProgram"}, options);
  setenv("PATH", saved.c_str(), 1);
  unlink(decoy.c_str());
  rmdir(folder);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST(Paths, ModulePathOfASharedLibraryIsItsFile) {
  const std::string library = std::string(QV3_BIN_DIR) + "/CVERR32.so";
  TModule module(library);
  ASSERT_TRUE(module) << library;
  const void* entry = module.Symbol("CvErrReady");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ModulePath(entry), library);
}

// Loaded by a name relative to a folder the process has since left.
TEST(Paths, ModulePathOfALibraryLoadedByARelativeNameIsItsFile) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(QV3_BIN_DIR), 0);
  void* handle = dlopen("./CVERR32.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_NE(handle, nullptr) << dlerror();
  const void* entry = dlsym(handle, "CvErrReady");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ModulePath(entry), std::string(QV3_BIN_DIR) + "/CVERR32.so");
  dlclose(handle);
  ASSERT_EQ(chdir(previous), 0);
}

class XdgFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_DATA_HOME", data_);
    Save("XDG_CONFIG_HOME", config_);
    Save("HOME", home_);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", data_);
    Restore("XDG_CONFIG_HOME", config_);
    Restore("HOME", home_);
  }
  static void Save(const char* name, std::pair<bool, std::string>& slot) {
    const char* v = getenv(name);
    slot = {v != nullptr, v != nullptr ? v : ""};
  }
  static void Restore(const char* name, const std::pair<bool, std::string>& slot) {
    if (slot.first)
      setenv(name, slot.second.c_str(), 1);
    else
      unsetenv(name);
  }
  std::pair<bool, std::string> data_, config_, home_;
};

TEST_F(XdgFolders, VariablesWinOverHomeDefaults) {
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  setenv("XDG_CONFIG_HOME", "/xdg/config/", 1);
  EXPECT_EQ(AppDataFolder(), "/xdg/data/");
  EXPECT_EQ(ConfigFolder(), "/xdg/config/");
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(AppDataFolder(), "/home/tester/.local/share/");
  EXPECT_EQ(ConfigFolder(), "/home/tester/.config/");
}

TEST(DynLib, LoadsOnlyByFullPath) {
  EXPECT_EQ(LoadModule("libc.so.6"), nullptr);
  EXPECT_EQ(LoadModule(""), nullptr);
  TModule missing("/nonexistent/lib.so");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Symbol("x"), nullptr);
}

// A FIFO named like a library (an OCR folder set by a script, a plug-in
// folder) is refused at once: opening it to load it would wait for a writer
// that never comes.
TEST(DynLib, RefusesWhatIsNoRegularFile) {
  char pattern[] = "/tmp/qv3-dynlib-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string fifo = std::string(pattern) + "/lib.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reason is kept per thread: it is taken on the loading one.
  auto loaded = std::async(std::launch::async, [&] {
    const ModuleHandle m = LoadModule(fifo);
    return std::pair(m, ModuleLoadError());
  });
  const bool answered = loaded.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered) close(open(fifo.c_str(), O_WRONLY));  // lets the waiting load go
  EXPECT_TRUE(answered);
  const auto [module, reason] = loaded.get();
  EXPECT_EQ(module, nullptr);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(LoadModule(pattern), nullptr);  // a folder
  unlink(fifo.c_str());
  rmdir(pattern);
}

TEST(SysError, OwnCodesHaveNoSystemText) {
  EXPECT_EQ(SystemMessage(2), "The system cannot find the file specified.");
  EXPECT_EQ(SystemMessage(80), "The file exists.");
  EXPECT_EQ(SystemMessage(183), "Cannot create a file when that file already exists.");
  EXPECT_TRUE(SystemMessage(100).empty());
  EXPECT_TRUE(SystemMessage(101).empty());
  EXPECT_TRUE(SystemMessage(99999).empty());
}

}  // namespace
