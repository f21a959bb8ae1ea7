// The command hand-over between the server thread and the debugger, without
// sockets: a scripted byte source stands in for the client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/sockets/debugserver.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;

// Hands out the bytes of a text, then "nothing yet" or "gone".
class TScriptedClient {
 public:
  // atEnd is what every call returns once all bytes are handed out: kNothingYet keeps the client
  // open, and kGone ends it.
  TScriptedClient(std::string bytes, TReceive atEnd) : bytes_(std::move(bytes)), atEnd_(atEnd) {}

  TReceive Receive(char& byte) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Calls past the end are counted too, so a test can tell a polling server from a spinning one;
    // byte is left as it was when none is handed out.
    ++calls_;
    if (taken_ == bytes_.size()) return atEnd_;
    byte = bytes_[taken_++];
    return TReceive::kByte;
  }
  size_t Taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return taken_;
  }
  size_t Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
  TReceive atEnd_;
  size_t taken_ = 0;
  size_t calls_ = 0;
};

class Handshake : public ::testing::Test {
 protected:
  void Serve(TScriptedClient& client) {
    {
      std::lock_guard<std::mutex> hold(CommandLock);
      // Any command left by an earlier test is cleared first, so Waiting() sees only this client's
      // lines.
      CommandBuffer.clear();
    }
    // ServerRunning is set before the thread starts; ServeClient keeps serving while it is true,
    // as StopEndsTheClientEvenWithACommandWaiting shows.
    ServerRunning = true;
    served_ = false;
    thread_ = std::thread([&client] {
      ServeClient([&client](char& byte) { return client.Receive(byte); });
      // served_ is set once ServeClient has returned, which tests wait for to know the client was
      // let go.
      served_ = true;
    });
  }
  void TearDown() override {
    // Clearing ServerRunning first makes ServeClient return, so the join does not wait forever.
    ServerRunning = false;
    if (thread_.joinable()) thread_.join();
  }
  static std::string Waiting() {
    std::lock_guard<std::mutex> hold(CommandLock);
    return CommandBuffer;
  }

  std::thread thread_;
  // The member is static so the thread's lambda, which captures only client, can set it.
  static inline std::atomic<bool> served_{false};
};

TEST(CommandBytes, KeepsBlankPointDigitsLettersUnderscore) {
  // All 256 byte values are checked, so a change to the allowed set in either direction fails at
  // the exact byte.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const bool kept = c == ' ' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
                      (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(IsCommandByte(byte), kept) << "byte " << c;
  }
}

TEST_F(Handshake, LinesArriveFilteredWithTheirCaseKept) {
  const std::string longLine(300, 'a');
  // The tab, the two non-ASCII bytes and '#' are dropped, leaving "B12". The 300-byte line tests
  // the length limit.
  TScriptedClient client("s\r\nV my-var\n" + longLine +
                             "\nB\t1\xC3\xA9"
                             "2#\n",
                         TReceive::kNothingYet);
  Serve(client);
  EXPECT_EQ(Take(), "s");
  EXPECT_EQ(Take(), "V myvar");
  // The long line is cut to kMaxCommandLine, not split: the rest of the a's never becomes a line
  // of its own, as the next Take shows.
  EXPECT_EQ(Take(), std::string(kMaxCommandLine, 'a'));
  EXPECT_EQ(Take(), "B12");
}

TEST_F(Handshake, OneCommandWaitsAtATime) {
  TScriptedClient client("S\nL\n", TReceive::kNothingYet);
  Serve(client);
  ASSERT_TRUE(WaitUntil([] { return Waiting() == "S"; }));
  // Until the consumer takes "S", the second line stays with the client.
  std::this_thread::sleep_for(50ms);
  // Only "S" and its newline, two bytes, have been taken; the server reads no further while a
  // command is waiting.
  EXPECT_EQ(client.Taken(), 2u);
  EXPECT_EQ(Waiting(), "S");
  EXPECT_EQ(Take(), "S");
  EXPECT_EQ(Take(), "L");
  // All four bytes are taken once both lines have been consumed.
  EXPECT_EQ(client.Taken(), 4u);
}

TEST_F(Handshake, HalfALineWaitsWithoutSpinning) {
  TScriptedClient client("V ab", TReceive::kNothingYet);
  Serve(client);
  // Four bytes taken means the server now meets only kNothingYet.
  ASSERT_TRUE(WaitUntil([&] { return client.Taken() == 4; }));
  const size_t before = client.Calls();
  std::this_thread::sleep_for(200ms);
  // A polling thread asks about twenty times in 200 ms; a spinning one
  // millions of times.
  EXPECT_LT(client.Calls() - before, 100u);
  // An unfinished line is never handed over as a command.
  EXPECT_EQ(Waiting(), "");
}

TEST_F(Handshake, AClientThatGoesMidLineLosesTheLine) {
  TScriptedClient client("S\nV half", TReceive::kGone);
  Serve(client);
  EXPECT_EQ(Take(), "S");
  // ServeClient returns on kGone; only then can the buffer be known to stay empty.
  ASSERT_TRUE(WaitUntil([] { return served_.load(); }));
  EXPECT_EQ(Waiting(), "");
}

TEST_F(Handshake, StopEndsTheClientEvenWithACommandWaiting) {
  TScriptedClient client("S\nL\n", TReceive::kNothingYet);
  Serve(client);
  ASSERT_TRUE(WaitUntil([] { return Waiting() == "S"; }));
  // "L" is still unread from the client, yet clearing the flag ends ServeClient.
  ServerRunning = false;
  EXPECT_TRUE(WaitUntil([] { return served_.load(); }));
}

}  // namespace
