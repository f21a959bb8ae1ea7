#include "common/pipes/pipeclient.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/namedpipes.h"

namespace {

// The wait for a server that is there to take the request. The answer of a
// request it has taken is awaited while the server says it is at work on it
// (a client that gave up on it could be told of a failure while the work is
// done), and for kPipeAnswerWaitMs after its last sign.
constexpr int kWaitForServerMs = 10000;

int32_t ReadInt32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

}  // namespace

void SetPipeMessageLength(TPipeMessage& message) {
  message.totalLength = message.dataLength + static_cast<int32_t>(kPipeHeadSize);
}

void FillPipeMessage(TPipeMessage& message, uint8_t kind, std::string_view text) {
  PutPipeMessage(&message, kind, text);
}

size_t PutPipeMessage(void* bytes, uint8_t kind, std::string_view text) {
  auto* p = static_cast<unsigned char*>(bytes);
  const size_t n = std::min(text.size(), kPipeMaxText);
  const size_t total = n + kPipeHeadSize;
  for (size_t i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(total >> (8 * i));
    p[8 + i] = static_cast<unsigned char>(n >> (8 * i));
  }
  p[4] = kind;
  p[5] = p[6] = p[7] = 0;
  memcpy(p + kPipeHeadSize, text.data(), n);
  p[kPipeHeadSize + n] = '\0';
  return total;
}

std::string PipeMessageText(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (size > kPipeMessageSize) size = kPipeMessageSize;
  const size_t dataEnd = size > kPipeHeadSize ? size : kPipeHeadSize;
  const char* data = reinterpret_cast<const char*>(p) + kPipeHeadSize;
  const size_t available = dataEnd - kPipeHeadSize;
  const size_t zero = std::find(data, data + available, '\0') - data;
  int32_t dataLength = 0;
  if (size >= kPipeHeadSize) dataLength = ReadInt32(p + 8);
  size_t n = zero;
  if (dataLength < 0) n = 0;
  else n = std::min(n, static_cast<size_t>(dataLength));
  return std::string(data, n);
}

TPipeClient::TPipeClient(std::string_view server, std::string_view pipeName) {
  path_ = "\\\\";
  path_ += server.empty() ? std::string_view(".") : server;
  path_ += "\\pipe\\";
  path_ += pipeName;
}

std::string TPipeClient::Request(std::string_view text) {
  // Refused whole rather than cut: a cut statement could run as another one.
  if (text.size() > kPipeMaxText) throw EPipeError("PIPE did not respond.");
  // Only what is sent and what arrives is written: no whole message is set
  // first (a row's request and answer are a few dozen bytes).
  std::string request(kPipeHeadSize + text.size() + 1, '\0');
  const size_t length = PutPipeMessage(request.data(), kPipeRequestKind, text);
  const std::unique_ptr<unsigned char[]> reply(new unsigned char[kPipeMessageSize]);
  return PipeMessageText(reply.get(), Call(request.data(), length, reply.get()));
}

void TPipeClient::Transact(const TPipeMessage& request, TPipeMessage& reply) {
  TPipeMessage copy = request;
  SetPipeMessageLength(copy);
  if (copy.totalLength < static_cast<int32_t>(kPipeHeadSize) ||
      copy.totalLength > static_cast<int32_t>(kPipeMessageSize)) {
    throw EPipeError("PIPE did not respond.");
  }
  reply.totalLength = static_cast<int32_t>(kPipeMessageSize);
  reply.totalLength = static_cast<int32_t>(Call(&copy, static_cast<size_t>(copy.totalLength), &reply));
}

size_t TPipeClient::Call(const void* request, size_t length, void* reply) {
  // The wait for a server and the call share one connection.
  size_t received = 0;
  switch (WaitAndCallNamedPipe(path_, kWaitForServerMs, request, length, reply, kPipeMessageSize, received)) {
    case TPipeCall::kNoPipe:
      throw EPipeError("PIPE does not exist.");
    case TPipeCall::kNoAnswer:
      throw EPipeError("PIPE did not respond.");
    case TPipeCall::kTimedOut:
      throw EPipeError("PIPE did not respond.", EPipeError::kUnanswered);
    case TPipeCall::kStopped:
      throw EPipeError("PIPE did not respond.", EPipeError::kStopped);
    case TPipeCall::kDone:
      break;
  }
  return received;
}
