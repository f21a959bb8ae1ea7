// What the pipe and SQL tests share: a private runtime and data folder per
// test, an in-test pipe server with canned replies, a recording dialog
// service, child processes, and stopping the SQL service a test started.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "tests/support/quietdialogs.h"

// Sets XDG_RUNTIME_DIR and XDG_DATA_HOME to fresh folders for the process
// and its children (each test runs in a process of its own), and removes
// them afterwards, stopping any SQL service that serves there.
class TPrivateFolders {
 public:
  TPrivateFolders();
  ~TPrivateFolders();
  const std::string& root() const { return root_; }
  std::string DataFolder() const { return root_ + "/data/corvelin/sqlserver/"; }

 private:
  std::string root_;
};

// A pipe server in a thread: records each request's bytes (the whole message
// as sent) and answers with the next canned reply message (or, without one,
// keeps the connection silent until it is dropped).
class TFakePipeServer {
 public:
  explicit TFakePipeServer(const std::string& pipeName);
  ~TFakePipeServer();
  // A reply message holding `text`; `raw` replaces the whole message.
  void Reply(const std::string& text);
  void ReplyRaw(const std::string& message);
  std::vector<std::string> Requests();
  // The data of each request message (after the 12-byte head, up to the
  // data length).
  std::vector<std::string> RequestTexts();

 private:
  void Run();
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> replies_, requests_;
  std::thread thread_;
};

struct TDialogCall {
  std::string kind;  // "message" or "yesno"
  std::u16string caption, text;
};

class TRecordingDialogs : public TQuietDialogs {
 public:
  explicit TRecordingDialogs(bool yes) : yes_(yes) { SetDialogService(this); }
  ~TRecordingDialogs() override { SetDialogService(nullptr); }
  std::string MemoDialog(std::string_view, std::string_view, std::string_view t) override { return std::string(t); }
  void TimedMessage(std::u16string_view text, std::u16string_view caption, int32_t) override {
    calls.push_back({"message", std::u16string(caption), std::u16string(text)});
  }
  bool TimedYesNo(std::u16string_view caption, std::u16string_view text, int32_t, bool) override {
    calls.push_back({"yesno", std::u16string(caption), std::u16string(text)});
    return yes_;
  }
  std::vector<TDialogCall> calls;

 private:
  bool yes_;
};

struct TChildRun {
  int exitCode = -1;
  std::string out, err;
};
// Runs a program (full path first) in `folder` with the process's
// environment; waits at most `seconds`.
TChildRun RunChild(const std::vector<std::string>& args, const std::string& folder, int seconds = 120);
// Starts a program without waiting; its pid.
pid_t StartChild(const std::vector<std::string>& args);

// The pid of the process serving the SQL pipe, or -1.
pid_t SqlServicePid();
// Starts build/bin/cvsql and waits until it answers; its pid.
pid_t StartSqlService(const std::vector<std::string>& extraArgs = {});
// Stops the process with SIGTERM and waits for it to end (reaping it when it
// is our child); false when it did not end within 10 s.
bool StopProcess(pid_t pid);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
