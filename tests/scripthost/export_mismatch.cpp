// Must not compile: the declaration names a text where the method takes an integer. A test
// compiles this file and expects the build to fail with exportMethod's message.

#include "platform/scripthost/method_export.h"

namespace quillmoor::scripthost {

struct Module final : ScriptModule {
  void setMask(int64_t) {}
};

constexpr ExportRecord kExports[] = {
    exportMethod<"setMask:(Text *)mask", &Module::setMask>(),
};

}  // namespace quillmoor::scripthost
