// Close in-process (the document cycle linked into the test): what the
// script's control block still holds at close is handed back to the host
// once, and nothing of the document is left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/controlblock.h"
#include "inputfilter/documentcycle.h"
#include "standins/lumeta/host.h"

namespace {

struct ReleaseCase {
  std::vector<HostHandle> cache;  // the cache's entries, oldest first
  int32_t current;                // the drawing state's current resource
  std::vector<std::string> released;
};

TEST(CloseDocument, ReleasesEveryCachedResourceAndTheCurrentOneOnce) {
  const ReleaseCase cases[] = {
      {{7, 8, 7},
       9,
       {"HostReleaseResource(7)", "HostReleaseResource(8)", "HostReleaseResource(9)"}},
      {{5}, 5, {"HostReleaseResource(5)"}},
      {{}, 3, {"HostReleaseResource(3)"}},
      {{}, 0, {}},
  };
  const std::string script = "// CORVELIN QV3 CONTROL\r\nWRITELN('x');";
  for (const ReleaseCase& c : cases) {
    LumetaHost host{LumetaDocument{}};
    host.SetEcho(false);
    host.SetInput(std::vector<uint8_t>(script.begin(), script.end()), "r.qv3");
    ASSERT_EQ(FilterOpen(host.Record(), ""), kFilterOpened);
    auto* block = static_cast<TCB*>(host.Record()->FilterDocument);
    ASSERT_NE(block, nullptr);
    // The resource cache keeps each file's host handle as the entry's object.
    for (HostHandle h : c.cache)
      block->resources.push_back(
          TNamedObject{"file" + std::to_string(h), std::make_shared<HostHandle>(h)});
    block->drawState.resourceHandle = c.current;

    host.EnableCallLog(true);
    EXPECT_EQ(FilterClose(host.Record()), kCloseDone);
    EXPECT_EQ(host.CallLog(), c.released) << "current " << c.current;
    EXPECT_EQ(host.Record()->FilterDocument, nullptr);
  }
}

}  // namespace
