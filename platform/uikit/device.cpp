/*
 * Holds the process's current device behind a lock, exchanged by value, and works out screen
 * bounds from the form factor. Until setCurrent runs, the current device is the default phone.
 */
#include "platform/uikit/device.h"

#include "platform/base/mutex.h"

namespace quillmoor::uikit {

namespace {
Mutex gDeviceMutex;
Device gDevice GUARDED_BY(gDeviceMutex);
}  // namespace

Device Device::current() {
  MutexLock lock(gDeviceMutex);
  return gDevice;
}

void Device::setCurrent(Device device) {
  MutexLock lock(gDeviceMutex);
  gDevice = device;
}

Rect Device::screenBounds() const {
  // kPhone breaks out to the last return.
  switch (formFactor_.value_or(FormFactor::kPhone)) {
    case FormFactor::kPad:
      return {0, 0, 820, 1180};
    case FormFactor::kMac:
      return {0, 0, 1440, 900};
    case FormFactor::kPhone:
      break;
  }
  return {0, 0, 390, 844};
}

}  // namespace quillmoor::uikit
