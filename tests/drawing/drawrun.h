// A script compiled and run with the stand-in host attached, every host call
// recorded; the points of curves and polylines, which the call log leaves
// out, are kept beside it.
#pragma once

#include <string>
#include <vector>

#include "common/host/hostcallbacks.h"
#include "engine/engine.h"
#include "standins/lumeta/host.h"
#include "tests/support/stringsource.h"

inline bool operator==(const HostPoint& a, const HostPoint& b) { return a.x == b.x && a.y == b.y; }

class TDrawRun : public TScriptOutput {
 public:
  // A page of 5100 x 6600 (8.5 x 11 inches) unless told; `attached` false
  // runs as the console runner does, without a host.
  explicit TDrawRun(bool attached = true, int pageWidth = 5100, int pageHeight = 6600)
      : attached_(attached) {
    LumetaDocument doc;
    doc.pages.push_back({pageWidth, pageHeight, ""});
    host = std::make_unique<LumetaHost>(std::move(doc));
    host->SetEcho(false);
    HostCallbacks* t = host->Callbacks();
    bezier_ = t->HostDrawBezier;
    polyline_ = t->HostDrawPolyline;
    current_ = this;
    t->HostDrawBezier = [](HostRecord* rec, int32_t x, int32_t y, int32_t count, const HostPoint* p) {
      current_->points.emplace_back(p, p + count);
      current_->bezier_(rec, x, y, count, p);
    };
    t->HostDrawPolyline = [](HostRecord* rec, int32_t x, int32_t y, int32_t count, const HostPoint* p) {
      current_->points.emplace_back(p, p + count);
      current_->polyline_(rec, x, y, count, p);
    };
    previous_ = SetScriptOutput(this);
  }
  ~TDrawRun() override {
    SetScriptOutput(previous_);
    current_ = nullptr;
  }

  void Write(std::string_view bytes) override { output.append(bytes); }

  // Compiles and runs `source`; the control block goes at the end, as after
  // a field's action, so `calls` also holds what its end released.
  void Run(const std::string& source) {
    TStringSource reader(source);
    auto block = std::make_unique<TCB>();
    InitControlBlock(*block, &reader);
    PProgram program = CompileBlock(*block, "PROGRAM", "");
    compileError = !block->errorText.empty();
    host->EnableCallLog(true);
    if (!compileError) {
      if (attached_) block->host = host->Record();
      block->hostKind = hostKind;
      TValue result;
      Execute(program, *block, emRun, "", result);
    }
    error = block->errorText;
    FreeProgram(program);
    if (keepBlock) {
      block_ = std::move(block);
    } else {
      host->EnableCallLog(false);
      block.reset();
    }
    calls = host->CallLog();
  }

  std::unique_ptr<LumetaHost> host;
  std::vector<std::string> calls;
  std::vector<std::vector<HostPoint>> points;
  std::string output;
  std::string error;
  bool compileError = false;
  bool keepBlock = false;  // the block stays (Block()) until the run ends
  THostKind hostKind = hkConsole;  // who runs the script (hkPlugin: as a field's action)

  TCB& Block() { return *block_; }
  void EndBlock() {
    block_.reset();
    calls = host->CallLog();
  }

 private:
  static inline TDrawRun* current_ = nullptr;
  bool attached_;
  decltype(HostCallbacks::HostDrawBezier) bezier_;
  decltype(HostCallbacks::HostDrawPolyline) polyline_;
  std::unique_ptr<TCB> block_;
  TScriptOutput* previous_ = nullptr;
};
