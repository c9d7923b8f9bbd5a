// quillmoor: the process entry point. Everything else, the command line included (quillmoor
// --help), belongs to the application loop and the delegate class "AppDelegate".
#include "guide/module/background_manager.h"
#include "platform/uikit/application_main.h"

int main(int argc, char** argv) {
  // Standard output is the viewer's screen; the guide's diagnostic lines go beside it.
  quillmoor::guide::setRegisteredModuleDiagnostics(quillmoor::guide::standardErrorDiagnostics());
  return quillmoor::uikit::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
}
