// Load-time registration through static libraries: this program refers to nothing in the files
// that register LinkedProbe and BackgroundManager, yet both must be registered, once each.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/scripthost/module_registry.h"

namespace quillmoor::scripthost {
namespace {

size_t registered(std::string_view name) {
  std::vector<ModuleClass> classes = ModuleRegistry::shared().classes();
  return std::count_if(classes.begin(), classes.end(),
                       [&](const ModuleClass& c) { return c.name() == name; });
}

TEST(ModuleLinkTest, ModulesInStaticLibrariesRegisterBeforeMain) {
  EXPECT_EQ(registered("LinkedProbe"), 1u);
  EXPECT_EQ(registered("BackgroundManager"), 1u);
}

}  // namespace
}  // namespace quillmoor::scripthost
