// Every program of the build without a display it can use: none named, an
// empty DISPLAY, an X server that is not there, and Qt's offscreen and
// minimal platforms. The host and the runner go on and answer their dialogs
// at once; the programs that are nothing but a window say so and exit 1.
// Each program runs as a child, as a user starts it, and a child that is
// still there after its time is killed and fails the case: a window nobody
// can see waits for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An X display number that no server here serves: no socket of that number
// in /tmp/.X11-unix nor in the abstract namespace, no lock file. High, so
// that the Xvfb tests, which take the lowest free number, never pick it.
std::string UnusedDisplay() {
  const std::string sockets = ReadWhole("/proc/net/unix");
  for (int n = 3900; n < 4900; ++n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    std::error_code ec;
    if (fs::exists(name, ec) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec)) continue;
    if (sockets.find(name + "\n") != std::string::npos) continue;
    return ":" + std::to_string(n);
  }
  return {};
}

struct TChild {
  int exitCode = -1;  // -1: ended on a signal or did not start
  bool timedOut = false;
  std::string out, err;
};

constexpr auto kChildTime = std::chrono::seconds(30);

// Runs `args` in `folder` with the display variables of this process
// replaced by `display` (NAME=VALUE entries).
TChild RunChild(std::vector<std::string> args, const std::vector<std::string>& display, const fs::path& folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool displayVariable = entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                                 entry.starts_with("QT_QPA_PLATFORM=");
    // The leak checker of a sanitizer build would count fontconfig's caches.
    if (!displayVariable && !entry.starts_with("ASAN_OPTIONS=")) env.emplace_back(entry);
  }
  env.insert(env.end(), display.begin(), display.end());
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path outFile = folder / "child.out", errFile = folder / "child.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  TChild child;
  if (started != 0) return child;
  const auto deadline = std::chrono::steady_clock::now() + kChildTime;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      child.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!child.timedOut && WIFEXITED(status)) child.exitCode = WEXITSTATUS(status);
  child.out = ReadWhole(outFile);
  child.err = ReadWhole(errFile);
  return child;
}

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("nodisplay-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(fs::path(QV3_SOURCE_DIR) / "examples/invoice.json", folder_ / "invoice.json");
    fs::copy_file(fs::path(QV3_SOURCE_DIR) / "examples/invoice.qv3", folder_ / "invoice.qv3");
    std::ofstream(folder_ / "ask.qv3") << "// CORVELIN QV3 CONTROL\n"
                                          "WRITELN(INPUTBOX('Ask', 'Name', 'kept'));\n"
                                          "FLASH('flashed');\n";
    unreached_ = UnusedDisplay();
    ASSERT_FALSE(unreached_.empty()) << "every display number from :3900 to :4899 is in use";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The display settings that count as no display.
  std::vector<std::vector<std::string>> Displays() const {
    return {{"DISPLAY=" + unreached_}, {"DISPLAY="}, {}, {"QT_QPA_PLATFORM=offscreen"},
            {"QT_QPA_PLATFORM=minimal"}, {"DISPLAY=" + unreached_, "QT_QPA_PLATFORM=xcb"}};
  }
  static std::string Shown(const std::vector<std::string>& display) {
    std::string text;
    for (const std::string& d : display) text += d + " ";
    return text.empty() ? "no display variable" : text;
  }
  static std::string Bin(const char* program) { return std::string(QV3_BIN_DIR) + "/" + program; }

  fs::path folder_;
  std::string unreached_;
};

constexpr char kInvoiceValues[] =
    R"({"QTY":"3","PRICE":"19.99","AMOUNT":"59.97","VAT":"11.994","TOTAL":"71.96","LARGE":"T"})"
    "\n";
constexpr char kInputBoxSkipped[] = "No display: the input box \"Ask\" was skipped and answered with its default\n";

TEST_F(NoDisplay, TheHostAndTheRunnerGoOnAndAnswerTheirDialogsAtOnce) {
  for (const auto& display : Displays()) {
    SCOPED_TRACE(Shown(display));
    const TChild run = RunChild({Bin("lumeta"), "run", "invoice.json"}, display, folder_);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kInvoiceValues) << run.err;

    const TChild open = RunChild({Bin("lumeta"), "open", "ask.qv3", "--pages", "1"}, display, folder_);
    EXPECT_FALSE(open.timedOut);
    EXPECT_EQ(open.exitCode, 0) << open.err;
    EXPECT_EQ(open.out, "1\n") << open.err;
    EXPECT_NE(open.err.find(kInputBoxSkipped), std::string::npos) << open.err;
    EXPECT_NE(open.err.find("kept\n"), std::string::npos) << open.err;
    // FLASH writes its text alone, inside the host as in the runner.
    EXPECT_NE(open.err.find("\nflashed\n"), std::string::npos) << open.err;

    const TChild qv3 = RunChild({Bin("qv3"), "ask.qv3"}, display, folder_);
    EXPECT_FALSE(qv3.timedOut);
    EXPECT_EQ(qv3.exitCode, 0) << qv3.err;
    EXPECT_EQ(qv3.out, "kept\n");
    EXPECT_EQ(qv3.err, std::string(kInputBoxSkipped) + "flashed\n");
  }
}

TEST_F(NoDisplay, TheEditorAndTheInstallerSayTheDisplayCannotBeOpenedAndExit1) {
  const std::string before = ReadWhole(folder_ / "invoice.json");
  for (const auto& display : Displays()) {
    SCOPED_TRACE(Shown(display));
    const std::string named = display.empty() ? "DISPLAY is not set" : [&] {
      std::string t;
      for (const std::string& d : display) t += (t.empty() ? "" : ", ") + d;
      return t;
    }();
    const std::pair<std::vector<std::string>, std::string> programs[] = {
        {{Bin("scriptdesk"), "invoice.json", "AMOUNT"},
         "scriptdesk: the display cannot be opened (" + named + "): the configuration window needs one\n"},
        {{Bin("packinstall")},
         "packinstall: the display cannot be opened (" + named + "): the installer window needs one\n"},
        {{Bin("packinstall"), "--help"},
         "packinstall: the display cannot be opened (" + named + "): the installer window needs one\n"},
    };
    for (const auto& [args, complaint] : programs) {
      const TChild child = RunChild(args, display, folder_);
      EXPECT_FALSE(child.timedOut) << args[0];
      EXPECT_EQ(child.exitCode, 1) << args[0] << "\n" << child.err;
      EXPECT_EQ(child.err, complaint);
    }
    // The host that starts the editor keeps the configuration and tells
    // the editor's failure.
    const TChild configure = RunChild({Bin("lumeta"), "configure", "invoice.json", "AMOUNT"}, display, folder_);
    EXPECT_FALSE(configure.timedOut);
    EXPECT_EQ(configure.exitCode, 1) << configure.err;
    EXPECT_EQ(configure.out, "");
    EXPECT_NE(configure.err.find(programs[0].second), std::string::npos) << configure.err;
    EXPECT_NE(configure.err.find("lumeta: field \"AMOUNT\": the configuration dialogue failed (SCRIPTDESK " +
                                 Bin("scriptdesk") + " \""),
              std::string::npos)
        << configure.err;
    EXPECT_NE(configure.err.find("\" AMOUNT failed with exit code 1): configuration unchanged\n"), std::string::npos)
        << configure.err;
    EXPECT_EQ(ReadWhole(folder_ / "invoice.json"), before);
  }
}

}  // namespace
