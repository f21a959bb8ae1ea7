// The named-pipe client of the engine's PIPE and SQL built-ins: one request
// text out, one reply text back, each in one fixed-size message. No
// connection is kept between requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

inline constexpr size_t kPipeMessageSize = 8108;
inline constexpr size_t kPipeHeadSize = 12;
inline constexpr size_t kPipeDataSize = kPipeMessageSize - kPipeHeadSize;  // 8096
// The longest text a message carries: the data ends with a zero byte.
inline constexpr size_t kPipeMaxText = kPipeDataSize - 1;

// The message layout, the same both ways; little-endian.
struct TPipeMessage {
  int32_t totalLength = 0;  // data length + 12
  uint8_t kind = 0;         // 1 for a request
  uint8_t unused[3] = {};
  int32_t dataLength = 0;
  char data[kPipeDataSize] = {};
};
static_assert(sizeof(TPipeMessage) == kPipeMessageSize);

inline constexpr uint8_t kPipeRequestKind = 1;

// Raised by TPipeClient::Request with "PIPE does not exist." or "PIPE did not
// respond."; its callers catch it.
// `reason` says more than the message: whether the server took the request
// and then neither answered nor worked on it for long, or a stop signal
// ended the wait (the run ends, and no one is told of the pipe).
class EPipeError : public std::runtime_error {
 public:
  enum TReason { kFailed, kUnanswered, kStopped };
  explicit EPipeError(const char* what, TReason why = kFailed) : std::runtime_error(what), reason(why) {}
  TReason reason;
};

void SetPipeMessageLength(TPipeMessage& message);

// A message holding `text` (at most kPipeMaxText bytes) and its zero byte.
void FillPipeMessage(TPipeMessage& message, uint8_t kind, std::string_view text);
// The same into bytes of room for it (a message's head, the text and its
// zero byte; the rest is left as it is): what goes out without a whole
// message set first. Gives the message's total length.
size_t PutPipeMessage(void* bytes, uint8_t kind, std::string_view text);

// The text of a message of which `size` bytes arrived: the data up to its
// first zero byte (at most 8096 bytes), then cut to the data-length field.
// Bytes that did not arrive count as absent.
std::string PipeMessageText(const void* bytes, size_t size);

class TPipeClient {
 public:
  // An empty server is the local machine ".".
  TPipeClient(std::string_view server, std::string_view pipeName);

  const std::string& path() const { return path_; }

  // One exchange; raises EPipeError. A text longer than kPipeMaxText does
  // not fit the message and fails as "PIPE did not respond." without
  // anything being sent.
  std::string Request(std::string_view text);
  void Transact(const TPipeMessage& request, TPipeMessage& reply);

 private:
  // The exchange of `length` bytes for a reply of at most a message's size:
  // the bytes received, or EPipeError.
  size_t Call(const void* request, size_t length, void* reply);
  std::string path_;
};
