// The runtime belongs to the thread that made it; a debug build stops a program that enters it
// from any other thread, before the engine could be harmed.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/dispatch/run_loop.h"
#include "platform/scripthost/internal/js_runtime.h"

namespace quillmoor::scripthost::internal {
namespace {

TEST(JsRuntimeDeathTest, AnEntryPointCalledOffItsThreadStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the owner-thread check is built into debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto loop = std::make_shared<dispatch::RunLoop>();
  EXPECT_DEATH(
      {
        JsRuntime runtime(loop, JsRuntime::Settings{}, {});
        std::thread([&runtime] { runtime.collectGarbage(); }).join();
      },
      "used off its script thread");
  // On its own thread the same call is an ordinary one.
  JsRuntime runtime(loop, JsRuntime::Settings{}, {});
  runtime.collectGarbage();
  EXPECT_EQ(runtime.statistics().heldScriptValues, 0u);
#endif
}

}  // namespace
}  // namespace quillmoor::scripthost::internal
