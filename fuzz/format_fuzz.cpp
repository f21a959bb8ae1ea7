// Arbitrary mark-up and box lists through FORMAT and TAB_FORMAT, and the same
// lists as a table's widths and cells, against a host that records its calls
// and measures every character alike. Besides the sanitizers' checks, every
// host font the calls make must be released when they return, but the
// drawing state's own, which goes with the control block.
//
// The input is up to four parts separated by 0 bytes: the box list, the
// mark-up list, the text of the variable DATA and the rotation; items of a
// list are separated by 1 bytes. The first seven box items are read as
// numbers, as the box list's numeric positions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "tests/support/quietdialogs.h"
#include "common/host/hostcallbacks.h"
#include "engine/engine.h"
#include "tests/support/stringsource.h"

namespace {

constexpr char kScript[] = R"(
S := [];
SPLIT(PARAMSTR(1), CHAR(1), S);
B := [];
FOR I := 0 TO LENGTH(S) - 1 DO
BEGIN
  IF I < 7 THEN LIST_ADD(B, STRTOFLOATDEF(LIST_STRINGS(S, I), 0)) ELSE LIST_ADD(B, LIST_STRINGS(S, I));
END;
M := [];
SPLIT(PARAMSTR(2), CHAR(1), M);
DATA := PARAMSTR(3);
ROTATE(STRTOFLOATDEF(PARAMSTR(4), 0));
R := FORMAT(B, M);
T := TAB(100, 100, B, 50);
TAB_PAD(T, 5);
R := TAB_FORMAT(T, M);
TAB_CELL(T, M);
TAB_BORDER(T, 'LRTB');
R := TAB_NEXTROW(T);
FRAME(T);
BUTTON(T);
)";

// The host: calls counted, fonts handed out and taken back, every character
// 40 units wide and 100 high.
struct TRecordingHost {
  HostCallbacks table{};
  HostRecord record{};
  size_t calls = 0;
  int64_t fontsHeld = 0;
  HostHandle nextFont = 1;
};
TRecordingHost* host = nullptr;

void Called() { ++host->calls; }

void InstallEntries(HostCallbacks& t) {
  t.Head = kHostEntryCount;
  t.HostSetPenWidth = [](HostRecord*, int32_t) { Called(); };
  t.HostSetLineAttributes = [](HostRecord*, int32_t, int32_t) { Called(); };
  t.HostSetLineDash = [](HostRecord*, int32_t, bool, float) { Called(); };
  t.HostDrawText = [](HostRecord*, const char16_t* text, int32_t length, HostHandle, int32_t, int32_t, const int16_t* advances) {
    Called();
    // Every character and advance the caller names must be there.
    volatile uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum = sum + text[i] + (advances ? static_cast<uint16_t>(advances[i]) : 0);
  };
  t.HostDrawLine = [](HostRecord*, int32_t, int32_t, int32_t, int32_t) { Called(); };
  t.HostDrawBezier = [](HostRecord*, int32_t, int32_t, int32_t count, const HostPoint* p) {
    Called();
    volatile int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum = sum + p[i].x + p[i].y;
  };
  t.HostDrawPolyline = t.HostDrawBezier;
  t.HostBeginFill = [](HostRecord*) { Called(); };
  t.HostEndFill = [](HostRecord*, int32_t) { Called(); };
  t.HostSetRotation = [](HostRecord*, float) { Called(); };
  t.HostSetColour = [](HostRecord*, uint8_t, uint8_t, uint8_t) { Called(); };
  t.HostCreateFont = [](HostRecord*, const ShortString*, int32_t, const char*, int32_t, int32_t, int32_t) -> HostHandle {
    Called();
    ++host->fontsHeld;
    return host->nextFont++;
  };
  t.HostReleaseFont = [](HostRecord*, HostHandle* font) {
    Called();
    if (font && *font) --host->fontsHeld;
    if (font) *font = 0;
  };
  t.HostMeasureText = [](HostRecord*, const char16_t*, int32_t length, HostHandle, int32_t, HostRect* box) {
    Called();
    *box = {0, -80, 40 * length, 20};
  };
  t.HostGetFontMetric = [](HostHandle, int32_t index) -> int32_t {
    Called();
    return index == 13 ? 80 : 20;
  };
}

// The mark-up's question is answered at once.
class TAnsweringDialogs : public TQuietDialogs {
 public:
  std::string InputBoxW(std::string_view, std::string_view, std::string_view defaultText) override {
    return std::string(defaultText) + " answered";
  }
};

class TNoOutput : public TScriptOutput {
 public:
  void Write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TAnsweringDialogs dialogs;
  static TNoOutput output;
  SetDialogService(&dialogs);
  SetScriptOutput(&output);

  std::vector<std::string> parts(4);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part + 1 < parts.size()) ++part;
    else parts[part] += static_cast<char>(data[i]);
  }

  TRecordingHost recording;
  host = &recording;
  InstallEntries(recording.table);
  recording.record.Callbacks = &recording.table;
  {
    TStringSource reader(kScript);
    TCB block;
    InitControlBlock(block, &reader);
    AddParamStr(block, "format_fuzz", TParamOrigin::kSystem);
    for (const std::string& p : parts) AddParamStr(block, p);
    PProgram program = CompileBlock(block, "PROGRAM", "");
    if (!block.errorText.empty()) {
      std::fprintf(stderr, "format fuzzer: its script does not compile: %s\n", block.errorText.c_str());
      std::abort();
    }
    block.host = &recording.record;
    TValue result;
    Execute(program, block, emRun, "", result);
    FreeProgram(program);
    // Nothing a call made is held but the drawing state's font.
    if (recording.fontsHeld > 1) {
      std::fprintf(stderr, "format fuzzer: %lld host fonts held after the calls\n",
                   static_cast<long long>(recording.fontsHeld));
      std::abort();
    }
  }
  if (recording.fontsHeld != 0) {
    std::fprintf(stderr, "format fuzzer: a host font outlived the control block\n");
    std::abort();
  }
  host = nullptr;
  return 0;
}
