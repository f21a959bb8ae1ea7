// A message library for the tests of the error formatter. It knows the
// numbers 7000 to 7099 only, so that every other number reaches the built-in
// texts also when this library lies beside a program of the build tree.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/files/errortext.h"

namespace {
int ready = 1;
constexpr int32_t kFirstKnown = 7000;
constexpr int32_t kLastKnown = 7099;
}  // namespace

extern "C" __attribute__((visibility("default"))) int CvErrReady() {
  return ready;
}

// Lets a test that holds the library loaded switch the ready answer.
extern "C" __attribute__((visibility("default"))) void CvErrTestSetReady(int value) {
  ready = value;
}

extern "C" __attribute__((visibility("default"))) void CvErrMessage(int32_t number,
                                                                    const unsigned char* subject,
                                                                    uint16_t flag,
                                                                    unsigned char* text) {
  const std::string path(reinterpret_cast<const char*>(text + 1), text[0]);
  if (number < kFirstKnown || number > kLastKnown) {
    text[0] = 0;
    return;
  }
  const std::string s(reinterpret_cast<const char*>(subject + 1), subject[0]);
  std::string message = "library " + std::to_string(number) + " [" + s + "] flag " +
                        std::to_string(flag) + " in " + path;
  if (message.size() > 255) message.resize(255);
  text[0] = static_cast<unsigned char>(message.size());
  std::memcpy(text + 1, message.data(), message.size());
}
