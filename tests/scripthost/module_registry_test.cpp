/*
 * Checks that a registry finds modules by module name, keeps them in the order they were added and
 * refuses a name already taken.
 */
#include "platform/scripthost/module_registry.h"

#include <gtest/gtest.h>

namespace quillmoor::scripthost {
namespace {

// Only the two names are set; the other members keep their defaults, as nothing here creates a
// module.
ModuleClass named(std::string_view registrationName, std::string_view className) {
  ModuleClass moduleClass;
  moduleClass.registrationName = registrationName;
  moduleClass.className = className;
  return moduleClass;
}

TEST(ModuleRegistryTest, KeepsClassesInOrderUnderTheirModuleNames) {
  ModuleRegistry registry;
  EXPECT_TRUE(registry.add(named("", "First")));
  EXPECT_TRUE(registry.add(named("Second", "SecondClass")));
  std::vector<ModuleClass> classes = registry.classes();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].name(), "First");  // empty registration name: the class's own name
  EXPECT_EQ(classes[1].name(), "Second");
  // Must hold before the next line dereferences the result.
  ASSERT_TRUE(registry.find("Second"));
  EXPECT_EQ(registry.find("Second")->className, "SecondClass");
  // A class with a registration name is not found under its class name, and letter case counts.
  EXPECT_FALSE(registry.find("SecondClass"));
  EXPECT_FALSE(registry.find("first"));
}

TEST(ModuleRegistryTest, RefusesASecondModuleOfTheSameName) {
  ModuleRegistry registry;
  ASSERT_TRUE(registry.add(named("", "Guide")));
  EXPECT_FALSE(registry.add(named("", "Guide")));
  EXPECT_FALSE(registry.add(named("Guide", "OtherClass")));  // same module name, another class
  // The refused adds leave the first class in place.
  ASSERT_EQ(registry.classes().size(), 1u);
  EXPECT_EQ(registry.classes()[0].className, "Guide");
}

}  // namespace
}  // namespace quillmoor::scripthost
