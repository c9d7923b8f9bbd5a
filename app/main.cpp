// quillmoor: the process entry point. Everything else, the command line included (quillmoor
// --help), belongs to the application loop and the delegate class "AppDelegate".
#include "platform/uikit/application_main.h"

int main(int argc, char** argv) {
  return quillmoor::uikit::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
}
