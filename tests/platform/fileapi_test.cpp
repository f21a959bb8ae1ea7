#include "platform/fileapi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/filefind.h"
#include "platform/syserror.h"

namespace {

namespace fs = std::filesystem;

class FileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv3-fileapi-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(FileApi, HandleZeroIsNeverADescriptor) {
  // With standard input closed the next open gets descriptor 0; its handle
  // must still not read as "none".
  const int saved = dup(0);
  close(0);
  Write(Path("a"), "x");
  const SysHandle h = SysOpenFile(Path("a"), SysAccess::kRead, SysCreation::kOpenExisting);
  EXPECT_NE(h, kNoHandle);
  EXPECT_TRUE(SysCloseFile(h));
  dup2(saved, 0);
  close(saved);
}

TEST_F(FileApi, MissingFileAndMissingFolderAreTold) {
  EXPECT_EQ(SysOpenFile(Path("none"), SysAccess::kRead, SysCreation::kOpenExisting), kNoHandle);
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
  EXPECT_EQ(SysOpenFile(Path("no\\dir\\x"), SysAccess::kWrite, SysCreation::kCreateAlways),
            kNoHandle);
  EXPECT_EQ(SysLastError(), kErrorPathNotFound);
  EXPECT_EQ(SysOpenFile(dir_, SysAccess::kRead, SysCreation::kOpenExisting), kNoHandle);
  EXPECT_EQ(SysLastError(), kErrorAccessDenied);
}

TEST_F(FileApi, BackslashesReachTheOsAsSlashes) {
  fs::create_directory(Path("sub"));
  Write(Path("sub/f.txt"), "abc");
  EXPECT_TRUE(SysPathExists(dir_ + "\\sub\\f.txt"));
  EXPECT_FALSE(SysPathExists(dir_ + "\\sub\\g.txt"));
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
}

using MoveRoutine = bool (*)(std::string_view, std::string_view);

// Both ways of moving: with RENAME_NOREPLACE, and by a hard link where the
// file system does not know the flag.
class FileMove : public FileApi, public ::testing::WithParamInterface<MoveRoutine> {};

TEST_P(FileMove, NeverReplacesAnExistingFile) {
  const MoveRoutine move = GetParam();
  Write(Path("old"), "old data");
  Write(Path("new"), "precious");
  EXPECT_FALSE(move(Path("old"), Path("new")));
  EXPECT_EQ(SysLastError(), kErrorAlreadyExists);
  EXPECT_EQ(Read(Path("new")), "precious");
  EXPECT_EQ(Read(Path("old")), "old data");

  EXPECT_TRUE(move(Path("old"), Path("moved")));
  EXPECT_EQ(Read(Path("moved")), "old data");
  EXPECT_FALSE(fs::exists(Path("old")));

  EXPECT_FALSE(move(Path("absent"), Path("x")));
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
  EXPECT_FALSE(move(Path("moved"), Path("nodir/x")));
  EXPECT_EQ(SysLastError(), kErrorPathNotFound);

  fs::create_directory(Path("d1"));
  fs::create_directory(Path("d2"));
  EXPECT_FALSE(move(Path("d1"), Path("d2")));
  EXPECT_EQ(SysLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(move(Path("d1"), Path("d3")));
  EXPECT_TRUE(fs::is_directory(Path("d3")));
}

INSTANTIATE_TEST_SUITE_P(BothWays, FileMove, ::testing::Values(&SysMoveFile, &SysMoveFileByLink));

TEST_F(FileApi, NegativeSeekIsRefused) {
  Write(Path("a"), "abc");
  const SysHandle h = SysOpenFile(Path("a"), SysAccess::kRead, SysCreation::kOpenExisting);
  ASSERT_NE(h, kNoHandle);
  EXPECT_FALSE(SysSeekFile(h, -1, false));
  EXPECT_EQ(SysLastError(), kErrorNegativeSeek);
  EXPECT_EQ(SysFileSize(h), 3);
  SysCloseFile(h);
  EXPECT_FALSE(SysCloseFile(kNoHandle));
  EXPECT_EQ(SysLastError(), kErrorInvalidHandle);
}

// A name that holds a NUL names no file: every call fails as for a missing
// file and leaves the file the OS would reach through the name's head alone.
TEST_F(FileApi, ANameWithANulInItNamesNoFile) {
  Write(Path("c.txt"), "keep");
  const std::string cut = Path("c.txt") + std::string(1, '\0') + ".bak";
  const std::string other = Path("d.txt");
  struct Call {
    const char* name;
    bool (*run)(const std::string& cut, const std::string& other);
  };
  const Call calls[] = {
      {"open to read", [](const std::string& c, const std::string&) {
         return SysOpenFile(c, SysAccess::kRead, SysCreation::kOpenExisting) != kNoHandle; }},
      {"create", [](const std::string& c, const std::string&) {
         return SysOpenFile(c, SysAccess::kWrite, SysCreation::kCreateAlways) != kNoHandle; }},
      {"append", [](const std::string& c, const std::string&) {
         return SysOpenFile(c, SysAccess::kReadWrite, SysCreation::kOpenAlways) != kNoHandle; }},
      {"delete", [](const std::string& c, const std::string&) { return SysDeleteFile(c); }},
      {"exists", [](const std::string& c, const std::string&) { return SysPathExists(c); }},
      {"move from", [](const std::string& c, const std::string& o) { return SysMoveFile(c, o); }},
      {"move to", [](const std::string& c, const std::string& o) { return SysMoveFile(o, c); }},
      {"move by link from", [](const std::string& c, const std::string& o) { return SysMoveFileByLink(c, o); }},
      {"move by link to", [](const std::string& c, const std::string& o) { return SysMoveFileByLink(o, c); }},
      {"copy from", [](const std::string& c, const std::string& o) { return SysCopyFile(c, o); }},
      {"copy to", [](const std::string& c, const std::string& o) { return SysCopyFile(o, c); }},
  };
  for (const Call& call : calls) {
    Write(other, "other");
    EXPECT_FALSE(call.run(cut, other)) << call.name;
    EXPECT_EQ(SysLastError(), kErrorFileNotFound) << call.name;
    EXPECT_EQ(Read(Path("c.txt")), "keep") << call.name;
    EXPECT_EQ(Read(other), "other") << call.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << call.name;
  }
  EXPECT_EQ(SysFirstMatch(cut), SysMatch::kNone);
  EXPECT_EQ(SysFirstMatch(Path("c.t?t") + std::string(1, '\0')), SysMatch::kNone);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The copy keeps the source's read, write and execute bits whatever the
// umask, and never its set-user, set-group or sticky bits.
TEST_F(FileApi, ACopyKeepsTheSourcesPermissionBits) {
  struct ModeCase {
    mode_t source, umask, copy;
  };
  const ModeCase cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0400, 022, 0400},  {0755, 022, 0755},
      {0644, 077, 0644}, {0666, 022, 0666}, {04755, 022, 0755}, {02750, 022, 0750},
      {01777, 0, 0777},
  };
  int n = 0;
  for (const ModeCase& c : cases) {
    const std::string from = Path("src" + std::to_string(n)), to = Path("copy" + std::to_string(n++));
    Write(from, "data");
    ASSERT_EQ(chmod(from.c_str(), c.source), 0);
    const mode_t saved = umask(c.umask);
    const bool copied = SysCopyFile(from, to);
    umask(saved);
    ASSERT_TRUE(copied) << std::oct << c.source;
    EXPECT_EQ(ModeOf(to), c.copy) << std::oct << c.source << " umask " << c.umask;
    EXPECT_EQ(Read(to), "data");
  }
}

TEST_F(FileApi, ACopyNeverReplacesNorCopiesAFolder) {
  Write(Path("a"), "alpha");
  Write(Path("b"), "beta");
  ASSERT_EQ(symlink(Path("c").c_str(), Path("link").c_str()), 0);  // dangling
  EXPECT_FALSE(SysCopyFile(Path("a"), Path("b")));
  EXPECT_EQ(SysLastError(), kErrorFileExists);
  EXPECT_FALSE(SysCopyFile(Path("a"), Path("link")));
  EXPECT_FALSE(fs::exists(Path("c")));
  EXPECT_EQ(Read(Path("b")), "beta");
  EXPECT_FALSE(SysCopyFile(dir_, Path("d")));
  EXPECT_EQ(SysLastError(), kErrorAccessDenied);
  EXPECT_FALSE(SysCopyFile(Path("none"), Path("d")));
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(Path("d")));
}

// A rewrite replaces the name itself: a link put there is replaced, the file
// it led to left as it was; a file keeps its mode, and a failure leaves the
// old content and no stray file behind.
TEST_F(FileApi, ARewriteReplacesALinkAtTheNameKeepsModesAndTheOldFileOnFailure) {
  fs::create_directory(Path("real"));
  Write(Path("real/data"), "old");
  ASSERT_EQ(chmod(Path("real/data").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/data", Path("link").c_str()), 0);
  ASSERT_EQ(SysReplaceFileText(Path("link"), "new"), 0);
  EXPECT_FALSE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("link")), "new");
  EXPECT_EQ(ModeOf(Path("link")), 0640u & SysNewFileMode());
  EXPECT_EQ(Read(Path("real/data")), "old");
  ASSERT_EQ(SysReplaceFileText(Path("real/data"), "newer"), 0);
  EXPECT_EQ(Read(Path("real/data")), "newer");
  EXPECT_EQ(ModeOf(Path("real/data")), 0640u);
  // A link that leads nowhere makes no file where it leads.
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(SysReplaceFileText(Path("dangling"), "made", true), 0);
  EXPECT_EQ(Read(Path("dangling")), "made");
  EXPECT_FALSE(fs::exists(Path("elsewhere")));

  EXPECT_EQ(SysReplaceFileText(Path("missing"), "x"), ENOENT);
  EXPECT_FALSE(fs::exists(Path("missing")));
  EXPECT_EQ(SysReplaceFileText(Path("real"), "x"), EISDIR);
  EXPECT_TRUE(fs::is_directory(Path("real")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("real")), fs::directory_iterator()), 1);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(SysReplaceFileText(Path("fifo"), "x", true), EINVAL);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);
}

// A replacement of the name itself: a link there is replaced, never
// followed, and the new file gets the mode asked for, as does a missing one;
// a regular file keeps its mode, a folder is refused.
TEST_F(FileApi, AReplacementOfTheNameItselfNeverWritesThroughALink) {
  Write(Path("victim"), "victim");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(SysReplaceFileKeepingOwner(Path("link"), "new", 0600), 0);
  EXPECT_FALSE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("link")), "new");
  EXPECT_EQ(ModeOf(Path("link")), 0600u);
  EXPECT_EQ(Read(Path("victim")), "victim");

  ASSERT_EQ(SysReplaceFileKeepingOwner(Path("missing"), "made", 0640), 0);
  EXPECT_EQ(Read(Path("missing")), "made");
  EXPECT_EQ(ModeOf(Path("missing")), 0640u);
  ASSERT_EQ(chmod(Path("victim").c_str(), 0444), 0);
  ASSERT_EQ(SysReplaceFileKeepingOwner(Path("victim"), "replaced", 0600), 0);
  EXPECT_EQ(Read(Path("victim")), "replaced");
  EXPECT_EQ(ModeOf(Path("victim")), 0444u);

  fs::create_directory(Path("folder"));
  EXPECT_EQ(SysReplaceFileKeepingOwner(Path("folder"), "x", 0600), EISDIR);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);
}

// An ordinary user replacing another user's file in a folder the user may
// write: a renamed file would change hands, so the file is written in
// place, owner, group, mode and inode unchanged; a file the user may not
// write is left as it is, and the failure told.
TEST_F(FileApi, AReplacementThatWouldChangeTheOwnerWritesInPlaceOrFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (fs::path p = fs::path(dir_).parent_path(); p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  Write(Path("shared"), "old text, longer than the new");
  ASSERT_EQ(chmod(Path("shared").c_str(), 0666), 0);
  Write(Path("theirs"), "theirs");
  ASSERT_EQ(chmod(Path("theirs").c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(stat(Path("shared").c_str(), &before), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    if (SysReplaceFileKeepingOwner(Path("shared"), "new", 0600) != 0) _exit(11);
    if (SysReplaceFileKeepingOwner(Path("theirs"), "mine", 0600) != EACCES) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat after {};
  ASSERT_EQ(stat(Path("shared").c_str(), &after), 0);
  EXPECT_EQ(Read(Path("shared")), "new");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(Read(Path("theirs")), "theirs");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A file with a second name, or in a folder that refuses a new file, is
// written in place: the other name reads the new text, the inode stays and
// nothing is left beside it. A FIFO put at the name is refused, not opened.
TEST_F(FileApi, AReplacementWritesInPlaceWhereARenameWouldLoseTheFile) {
  Write(Path("linked"), "old text, longer than the new");
  ASSERT_EQ(chmod(Path("linked").c_str(), 0640), 0);
  ASSERT_EQ(link(Path("linked").c_str(), Path("other").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(Path("linked").c_str(), &before), 0);
  ASSERT_EQ(SysReplaceFileKeepingOwner(Path("linked"), "new", 0600), 0);
  EXPECT_EQ(Read(Path("other")), "new");
  struct stat after {};
  ASSERT_EQ(stat(Path("linked").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  ASSERT_EQ(SysReplaceFileKeepingOwner(Path("linked"), "a text longer than the old one", 0600), 0);
  EXPECT_EQ(Read(Path("other")), "a text longer than the old one");

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(SysReplaceFileKeepingOwner(Path("fifo"), "x", 0600), EINVAL);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);

  // The folder made the administrator's while an ordinary user's file in it
  // is open for editing.
  fs::create_directory(Path("closed"));
  Write(Path("closed/script"), "old");
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    for (fs::path p = fs::path(dir_); p != p.root_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(chown(Path("closed/script").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(Path("closed").c_str(), 0755), 0);
  } else {
    ASSERT_EQ(chmod(Path("closed").c_str(), 0555), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
    _exit(SysReplaceFileKeepingOwner(Path("closed/script"), "new text", 0600));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(chmod(Path("closed").c_str(), 0755), 0);
  EXPECT_EQ(Read(Path("closed/script")), "new text");
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("closed")), fs::directory_iterator()), 1);
}

// Data files are regular files: a FIFO without a writer, a device and a
// folder fail at once instead of blocking or reading without end.
TEST_F(FileApi, DataFilesAreRegularFilesOfBoundedSize) {
  Write(Path("plain"), "content");
  std::string text = "stale";
  EXPECT_EQ(SysReadDataFile(Path("plain"), text), 0);
  EXPECT_EQ(text, "content");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  // A socket does not open at all (ENXIO): refused as any other non-file.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Path("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(sock);
  struct Case {
    std::string path;
    int err;
    uint32_t number;  // the Windows error of SysOpenDataFile
  };
  for (const Case& c : {Case{Path("fifo"), EINVAL, kErrorInvalidParameter},
                        Case{"/dev/zero", EINVAL, kErrorInvalidParameter},
                        Case{socketPath, EINVAL, kErrorInvalidParameter},
                        Case{Path("folder"), EISDIR, kErrorAccessDenied},
                        Case{Path("missing"), ENOENT, kErrorFileNotFound},
                        Case{Path("nofolder/missing"), ENOENT, kErrorPathNotFound}}) {
    text = "stale";
    EXPECT_EQ(SysReadDataFile(c.path, text), c.err) << c.path;
    EXPECT_EQ(text, "") << c.path;
    EXPECT_EQ(SysOpenDataFd(c.path), -1) << c.path;
    int refusal = -1;
    EXPECT_EQ(SysOpenDataFile(c.path, refusal), kNoHandle) << c.path;
    EXPECT_EQ(SysLastError(), c.number) << c.path;
    EXPECT_EQ(refusal, c.err == ENOENT ? 0 : c.err) << c.path;
  }
  int refusal = -1;
  EXPECT_EQ(SysOpenDataFile(Path("plain"), refusal, 6), kNoHandle);
  EXPECT_EQ(refusal, EFBIG);
  const SysHandle h = SysOpenDataFile(Path("plain"), refusal, 7);
  ASSERT_NE(h, kNoHandle);
  EXPECT_EQ(refusal, 0);
  char bytes[16];
  uint32_t got = 0;
  EXPECT_TRUE(SysReadFile(h, bytes, sizeof bytes, got));
  EXPECT_EQ(std::string(bytes, got), "content");
  EXPECT_TRUE(SysCloseFile(h));
  EXPECT_EQ(SysReadDataFile(Path("plain"), text, 6), EFBIG);
  EXPECT_EQ(text, "");
  EXPECT_EQ(SysReadDataFile(Path("plain"), text, 7), 0);
  EXPECT_EQ(SysDataFileErrorText(EINVAL), "Not a regular file");
  EXPECT_EQ(SysDataFileErrorText(EFBIG, 6), "File larger than 6 bytes");
}

// A locked update waits for the holder only so long, and a file marked
// read-only stays read-only, whoever asks.
TEST_F(FileApi, LockedUpdatesGiveUpOnAHolderAndReadOnlyFilesStaySo) {
  Write(Path("data"), "content");
  TDataFile holder, waiter;
  ASSERT_EQ(holder.OpenLocked(Path("data"), 0), 0);
  EXPECT_EQ(waiter.OpenLocked(Path("data"), 20), ETIMEDOUT);
  std::string text;
  EXPECT_EQ(holder.Read(text), 0);
  EXPECT_EQ(text, "content");
  EXPECT_EQ(waiter.OpenLocked(Path("missing"), 20), ENOENT);

  EXPECT_TRUE(SysMayWriteFile(Path("data")));
  ASSERT_EQ(chmod(Path("data").c_str(), 0444), 0);
  EXPECT_FALSE(SysMayWriteFile(Path("data")));
  EXPECT_FALSE(SysMayWriteFile(Path("missing")));
}

}  // namespace

namespace {

// The names in the folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A process that has ended and been waited for: its id is free.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

}  // namespace

// A replacement killed while it writes (here by the file size limit) leaves
// its fresh file: never readable beyond what the file it replaces allows, and
// named for its process, so that the next replacement in the folder removes
// it, and only it: not one of a process still running, not one someone holds
// locked, not one of another name.
TEST_F(FileApi, AReplacementKilledWhileWritingLeavesAPrivateFileTheNextOneSweeps) {
  Write(Path("control.qv3"), "old");
  ASSERT_EQ(chmod(Path("control.qv3").c_str(), 0640), 0);
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    const rlimit small{16, 16};
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_FSIZE, &small);
    SysReplaceFileKeepingOwner(Path("control.qv3"), std::string(4096, 'u'), 0600);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  std::vector<std::string> names = Names(dir_);
  ASSERT_EQ(names.size(), 2u);
  const std::string left = names[0];
  EXPECT_TRUE(left.starts_with(".replace-" + std::to_string(killed) + "-")) << left;
  EXPECT_EQ(ModeOf(Path(left)), 0600u);
  EXPECT_EQ(Read(Path("control.qv3")), "old");

  // Beside it: one of a process that runs (this one's parent), one held
  // locked, one of an older kind, a folder and a link of the same kind.
  const std::string running = ".replace-" + std::to_string(getppid()) + "-abcdef";
  const std::string locked = ".replace-" + std::to_string(EndedProcess()) + "-lockdd";
  const std::string gone = ".replace-" + std::to_string(EndedProcess()) + "-gone00";
  for (const std::string& name : {running, locked, gone, std::string(".replace-Ab12Cd")}) Write(Path(name), "x");
  fs::create_directory(Path(".replace-" + std::to_string(EndedProcess()) + "-folder"));
  fs::create_symlink(Path("control.qv3"), Path(".replace-" + std::to_string(EndedProcess()) + "-linked"));
  const int held = open(Path(locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::vector<std::string> before = Names(dir_);

  ASSERT_EQ(SysReplaceFileKeepingOwner(Path("control.qv3"), "new", 0600), 0);
  close(held);
  EXPECT_EQ(Read(Path("control.qv3")), "new");
  EXPECT_EQ(ModeOf(Path("control.qv3")), 0640u);
  std::vector<std::string> expected;
  for (const std::string& name : before) {
    if (name != left && name != gone) expected.push_back(name);
  }
  EXPECT_EQ(Names(dir_), expected);
}
