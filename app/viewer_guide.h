// What the viewer's script learns of the guide module natively, beside the module's own answers:
// how each load it started ended (a transfer error included, which the module answers nobody),
// the module's clock (pinned by --at), and the module's own reading of guide times. The script
// reaches it through the script module "GuideViewer" (guide_viewer_module.cpp):
//
//   nextLoadEnd()      promise: the end of the oldest load the script started whose end it has not
//                      taken yet, once that load has ended, as {stored: true, shown, hidden,
//                      endedFrom, endedUntil} (the channels pages and search show and hide at
//                      the load's end; the span of the programmes that had ended, in
//                      milliseconds, or null) or {stored: false, reason: the load's diagnostic
//                      line}; null at once when the program watches no loads (watchGuideLoads
//                      was not called)
//   now()              synchronous: the guide module's "now", in milliseconds since 1970 (UTC)
//   pinClock(text)     synchronous: pins the clock at the guide time `text` ("20250101120000
//                      +0000", the forms the module reads); answers the instant in milliseconds,
//                      or null (and pins nothing) when the text is not a guide time
//   clockPinned()      synchronous: whether the clock is pinned
//   readTime(text)     synchronous: the instant a guide time text names, in milliseconds, or null
//                      when the module would not read it as a time
//   onAir(start, stop) synchronous: whether a programme with these guide times is on air now by the
//                      module's own rule (started before now, stopping after it); false when
//                      either is not a guide time
//   hiddenMatching(text) synchronous: how many hidden channels of the guide last stored have a
//                      name containing `text` (hiddenChannelsMatching)
//   programPath()      synchronous: the path this program runs from, for the commands the viewer
//                      suggests
//   setEndStatus(n)    synchronous: the status the program ends with when its run ends by itself
//                      (0 unless set; a run the script ends with endRun keeps that status)
//   minute()           synchronous: the milliseconds of a minute of the viewer's timers
//   (--refresh):
//                      60000, or the environment's QUILLMOOR_TEST_MINUTE_MS when it is a whole
//                      number from 1 to 60000 (the tests' short minute)
//
// Threads: every function here is thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "guide/module/background_manager.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"

namespace quillmoor::app {

// The clock the program gives the guide module and the script: the wall clock until pinned.
std::shared_ptr<const Clock> viewerClock();
// False, pinning nothing, when `text` is not a guide time.
bool pinViewerClock(std::string_view text);
void pinViewerClock(Instant at);
bool viewerClockPinned();

// The load observer that makes every load the script starts report its end to nextLoadEnd(),
// after what `observe` (may be empty) makes of it has run: the registered module's
// GuideEnvironment::observeLoad. Called once, before the script host starts.
guide::LoadObserverFactory watchGuideLoads(guide::LoadObserverFactory observe);

// The diagnostic lines for standard error when it is the screen: each goes to `to`, except the
// line of a load the script started that failed, which the viewer's own line replaces (it gives
// the same reason). Give it before watchGuideLoads' loads start.
guide::DiagnosticSink screenDiagnostics(guide::DiagnosticSink to);

// How many of the channels the last stored guide hides from pages and search (fewer than two
// programmes still to come when it was stored) have a display name containing `text`.
int64_t hiddenChannelsMatching(std::string_view text);

// The end status the script set (0 when it set none).
int viewerEndStatus();
void setViewerEndStatus(int status);

// For nextLoadEnd(): hands `deliver` the oldest end not yet taken, now or once it comes; false,
// calling nothing, when the program watches no loads.
bool takeNextLoadEnd(std::function<void(Value end)> deliver);

}  // namespace quillmoor::app
