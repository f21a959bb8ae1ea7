// Overlays and resource pages: recorded drawings stamped on pages, and pages of
// image and PDF files drawn on them. Everything goes through the host; in the
// console runner these built-ins only set their result kinds.
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>

#include "common/host/hostcallbacks.h"
#include "engine/builtins/builtinstate.h"
#include "engine/builtins/support.h"

// The overlays a script made and has not freed. A script that makes an
// overlay once (in a FIRST block) stamps it on every page, so they live as
// long as the control block and are freed with it, not after each run.
struct TOverlayObjects {
  explicit TOverlayObjects(TCB& b) : block(b) {}
  ~TOverlayObjects() {
    // The block's end: its host pointer is declared before the built-ins'
    // state, so it is still there.
    HostRecord* h = block.host;
    if (!h || !HostHasOverlays(h)) return;
    for (HostHandle overlay : live) h->Callbacks->HostFreeOverlay(h, &overlay);
  }
  TOverlayObjects(const TOverlayObjects&) = delete;
  TOverlayObjects& operator=(const TOverlayObjects&) = delete;

  TCB& block;
  std::set<HostHandle> live;
};

namespace {

// The resource cache's size: the oldest file goes when a ninth is opened.
constexpr size_t kResourceCacheSize = 8;
constexpr int kResourceArguments = 10;
// The host's constant argument of HostDrawResourcePage.
constexpr int32_t kDrawResourceZero = 0;


// The host with the overlay capability, in run mode; else nil.
HostRecord* OverlayHost(const TWorkState& w) {
  HostRecord* h = RunningHost(w);
  return h && HostHasOverlays(h) ? h : nullptr;
}

TOverlayObjects& Overlays(TCB& block) {
  TBuiltinState& state = BuiltinState(block);
  if (!state.overlays) state.overlays = std::make_shared<TOverlayObjects>(block);
  return *state.overlays;
}

HostHandle CachedHandle(const TNamedObject& entry) {
  const auto* handle = static_cast<const HostHandle*>(entry.object.get());
  return handle ? *handle : 0;
}

// What RESOURCE and RESOURCEPDF draw, with the defaults of the arguments
// left out.
struct TResourceCall {
  std::string file;
  int32_t x = 0, y = 0;
  float scale = 1.0f;
  int32_t page = 1;
  bool flag = true;
  HostRect clip{0, 0, 0, 0};
};

// The page of the resource `handle`, prepared first for RESOURCEPDF; true
// when the host drew it.
bool DrawPage(TWorkState& w, HostRecord* h, HostHandle handle, const TResourceCall& c) {
  if (w.builtinIndex == biResourcePdf) Table(h).HostPrepareResourcePdf(h, handle);
  return Table(h).HostDrawResourcePage(h, handle, c.page, c.x, c.y, c.scale, c.scale, &c.clip,
                                       kDrawResourceZero, c.flag ? 1 : 0) == 0;
}

}  // namespace

void BuiltinResource(TWorkState& w) {
  const int n = ArgumentCount(w);
  if (n < 1 || n > kResourceArguments) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " requires between 1 and 10 parameters");
    return;
  }
  static constexpr std::array<TValueKind, kResourceArguments> kKinds = {
      vkString, vkNumber, vkNumber, vkNumber, vkNumber, vkBoolean, vkNumber, vkNumber, vkNumber, vkNumber};
  // Each argument is evaluated once, for its kind and its value alike: an
  // argument with a side effect has it once per call.
  std::array<TValue, kResourceArguments> values;
  bool mismatch = false;
  for (int i = 1; i <= n; ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (!v) return;
    if (v->kind != kKinds[i - 1]) mismatch = true;
    values[i - 1] = *v;
  }
  if (mismatch) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " Parameter error");
    return;
  }
  SetKind(w, vkBoolean);
  HostRecord* h = RunningHost(w);
  if (!h) return;

  TResourceCall c;
  c.file = WideToOs(values[0].text.view());
  const auto number = [&](int i) { return values[i - 1].number; };
  if (n >= 2) c.x = RoundToInt32(number(2));
  if (n >= 3) c.y = RoundToInt32(number(3));
  if (n >= 4) c.scale = static_cast<float>(number(4));
  if (n >= 5) c.page = RoundToInt32(number(5));
  if (n >= 6) c.flag = values[5].Bool();
  if (n >= 7) c.clip.left = RoundToInt32(number(7));
  if (n >= 8) c.clip.top = RoundToInt32(number(8));
  if (n >= 9) c.clip.right = RoundToInt32(number(9));
  if (n >= 10) c.clip.bottom = RoundToInt32(number(10));
  if (c.page <= 0) return;

  TCB& block = w.cb;
  TStringList& cache = block.resources;
  // File names are the file system's, which tells letter cases apart here:
  // "MARK.png" beside "mark.png" is another file.
  const auto found = std::find_if(cache.begin(), cache.end(), [&](const TNamedObject& e) { return e.name == c.file; });
  if (found != cache.end()) {
    // A hit keeps its place: the cache is first in, first out.
    const HostHandle handle = CachedHandle(*found);
    block.drawState.resourceHandle = static_cast<int32_t>(handle);
    SetBoolean(w, DrawPage(w, h, handle, c));
    return;
  }
  if (c.file.size() > kMaxShortString) {
    // The host takes a name of at most 255 bytes: cut, it would name
    // another file or none. Not opened, and said in the host's log.
    const ShortString text = MakeShort(CutShort(std::string(BuiltinName(w)) + ": the file name is longer than " +
                                                std::to_string(kMaxShortString) + " bytes: " + c.file));
    if (Table(h).HostReportMessage) Table(h).HostReportMessage(h, 0, &text);
    SetBoolean(w, false);
    return;
  }
  if (cache.size() >= kResourceCacheSize) {
    Table(h).HostReleaseResource(h, CachedHandle(cache.front()));
    cache.erase(cache.begin());
  }
  auto handle = static_cast<HostHandle>(block.drawState.resourceHandle);
  const ShortString name = MakeShort(CutShort(c.file));
  const ShortString empty = MakeShort("");
  const int32_t opened = Table(h).HostOpenResource(h, &handle, &name, &empty);
  block.drawState.resourceHandle = static_cast<int32_t>(handle);
  if (opened != 0) {
    SetBoolean(w, false);
    return;
  }
  if (!DrawPage(w, h, handle, c)) {
    // The file is in no cache entry, and the next open overwrites the
    // current handle: kept, every failed draw would hold a file in the host
    // until the document ends.
    Table(h).HostReleaseResource(h, handle);
    block.drawState.resourceHandle = 0;
    SetBoolean(w, false);
    return;
  }
  SetBoolean(w, true);
  if (block.hostKind == hkPlugin) {
    // A field's action keeps nothing open between its runs.
    Table(h).HostReleaseResource(h, handle);
    return;
  }
  cache.push_back(TNamedObject{c.file, std::make_shared<HostHandle>(handle)});
}

void BuiltinOverlayCreate(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  w.result.kind = vkOverlay;
  w.result.number = -1;
  HostRecord* h = OverlayHost(w);
  if (!h) return;
  const HostHandle overlay = Table(h).HostBeginOverlay(h);
  w.result.flag = overlay;
  if (overlay != 0) Overlays(w.cb).live.insert(overlay);
}

void BuiltinOverlayNotSet(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  HostRecord* h = OverlayHost(w);
  if (!h) return;
  if (w.builtinIndex == biOverlayEnd) {
    Table(h).HostEndOverlay(h);
    return;
  }
  const int32_t x = ArgInt(w, 1), y = ArgInt(w, 2);
  const HostHandle overlay = Arg(w, 3).flag;
  if (Arg(w, 4).Bool()) {
    Table(h).HostDrawOverlayAlt(h, x, y, overlay);
  } else {
    Table(h).HostDrawOverlay(h, x, y, overlay);
  }
}

void BuiltinOverlayFree(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  HostRecord* h = OverlayHost(w);
  if (!h) return;
  // The host clears the argument's copy; the script's variable keeps the
  // old handle, which the host then no longer knows.
  HostHandle overlay = Arg(w, 1).flag;
  if (auto* state = static_cast<TBuiltinState*>(w.cb.builtinState.get()); state && state->overlays)
    state->overlays->live.erase(overlay);
  Table(h).HostFreeOverlay(h, &overlay);
}
