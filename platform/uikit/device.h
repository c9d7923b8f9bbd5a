// Device: what the application runs on: its form factor and the bounds of its built-in screen.
//
// A device may not answer the form-factor question at all (formFactor() gives no value); callers
// choose what that means for them. On Linux the device is chosen at launch (the command line's
// --device) and stays for the life of the process; by default it is a phone.
//
// Thread safety: a Device is an immutable value. setCurrent() and current() take a lock; set the
// device before the application loop starts.
#pragma once

#include <optional>

#include "platform/uikit/geometry.h"

namespace quillmoor::uikit {

// The numbers are the platform's interface idioms.
enum class FormFactor : int { kPhone = 0, kPad = 1, kMac = 5 };

class Device {
 public:
  // A device of `formFactor`; none makes one that does not answer the question.
  explicit Device(std::optional<FormFactor> formFactor = FormFactor::kPhone)
      : formFactor_(formFactor) {}

  static Device current();
  static void setCurrent(Device device);

  // No value: this device does not answer the question.
  std::optional<FormFactor> formFactor() const { return formFactor_; }
  // Its built-in screen, in points: phone 390 x 844, pad 820 x 1180, mac 1440 x 900; a device that
  // does not answer has a phone's screen.
  Rect screenBounds() const;

 private:
  std::optional<FormFactor> formFactor_;
};

// The main display: the current device's built-in screen.
class Display {
 public:
  static Rect mainBounds() { return Device::current().screenBounds(); }
};

}  // namespace quillmoor::uikit
