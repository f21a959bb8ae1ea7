// Shared pieces of the QR host tests: scripts run with the stand-in host
// attached, pages written as the host renders them, and the lumeta program.
#pragma once

#include <string>

#include "engine/engine.h"
#include "standins/lumeta/host.h"
#include "tests/support/enginetest.h"
#include "tests/support/stringsource.h"
#include "tests/host/hostfixture.h"
#include "tests/qr/qr_images.h"

namespace qrhost {

struct TRun {
  std::string output;
  std::string error;
};

// Compiles and runs `source` with the host's record in the control block
// (none for a console run).
inline TRun RunScript(const std::string& source, LumetaHost* host) {
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  if (host) {
    cb.host = host->Record();
    cb.hostKind = hkPlugin;
  }
  TCapturedOutput out;
  PProgram program = CompileBlock(cb, "PROGRAM", "");
  if (cb.errorText.empty()) {
    AddParamStr(cb, "x.qv3");
    TValue result;
    Execute(program, cb, emRun, "", result);
  }
  FreeProgram(program);
  return TRun{out.text, cb.errorText};
}

// A document of one white page (and optionally its image) with the fields given.
inline std::string PageDocument(int width, int height, const std::string& image,
                                const std::string& fields) {
  std::string page =
      "{\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height);
  if (!image.empty()) page += ", \"image\": \"" + image + "\"";
  return "{\"pages\": [" + page + "}], \"fields\": [" + fields + "]}";
}

inline std::string SymscanField(const std::string& name, int left, int top, int right, int bottom) {
  return "{\"name\": \"" + name + "\", \"rect\": [" + std::to_string(left) + ", " +
         std::to_string(top) + ", " + std::to_string(right) + ", " + std::to_string(bottom) +
         "], \"plugin\": \"symscan.LMP\"}";
}

}  // namespace qrhost
