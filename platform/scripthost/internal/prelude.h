// The part of the script-facing API written in JavaScript: ModuleEvents, links and rootComponents,
// and the internal entry points through which the host delivers events, links and mounts.
//
// The source is a function expression taking the host's native helper object
// ({ reportError(error), running() }) and answering the internal entry points:
//   registerModule(name, moduleObject, eventNames)
//   dispatchEvent(moduleName, eventName, body)
//   openLink(url)
//   mountRoot(name, initialProperties) -> true when the component was found and run
#pragma once

#include <string_view>

namespace quillmoor::scripthost::internal {

extern const std::string_view kPreludeSource;

}  // namespace quillmoor::scripthost::internal
