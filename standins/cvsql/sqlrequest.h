// The request side of the SQL pipe protocol as the service reads it: a
// 9-character command code, then the fields the command takes. Every length
// is checked against what is there; a request that does not read whole is
// refused, never guessed at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TSqlCommand {
  kOpen,
  kTable,
  kNext,
  kExec,
  kTableExists,
  kNames,
  kTypes,
  kCount,
  kFree,
  kBlob,
  kPath,
  kUnknown,
};

struct TSqlElement {
  enum Kind { kBoolean = 1, kString = 2, kNumber = 3 } kind = kString;
  std::string data;  // "1"/"0", UTF-8 text, or the number's text
};

struct TSqlRequest {
  TSqlCommand command = TSqlCommand::kUnknown;
  std::string name;  // kOpen: the connection text
  int64_t handle = 0;
  std::vector<TSqlElement> elements;
};

// The command of a request's first 9 characters (kUnknown for none).
TSqlCommand SqlCommandOf(std::string_view text);

// The whole request; false when it does not read as its command's fields
// (request.command is still set when the code was known).
bool ReadSqlRequest(std::string_view text, TSqlRequest& request);
