#include "guide/loading/load_figures.h"

#include <algorithm>

namespace quillmoor::guide {

GuideLoadFigures& GuideLoadFigures::operator+=(const GuideLoadFigures& more) {
  if (more.bodyOrigin) bodyOrigin = more.bodyOrigin;
  bytesReceived += more.bytesReceived;
  bytesOfXml += more.bytesOfXml;
  memoryPeak = std::max(memoryPeak, more.memoryPeak);
  if (more.compression != compression::Format::kUndecided) compression = more.compression;
  if (!more.encoding.empty()) encoding = more.encoding;
  if (more.failurePlace) failurePlace = more.failurePlace;
  channelsDeclared += more.channelsDeclared;
  duplicateChannelIds += more.duplicateChannelIds;
  if (!more.declaredIds.empty()) declaredIds = more.declaredIds;
  programmesRead += more.programmesRead;
  programmesKept += more.programmesKept;
  droppedEnded += more.droppedEnded;
  droppedStopNotATime += more.droppedStopNotATime;
  droppedStopMissing += more.droppedStopMissing;
  droppedChannelNotDeclared += more.droppedChannelNotDeclared;
  addEnded(more);
  if (!more.topUndeclared.empty()) topUndeclared = more.topUndeclared;
  if (watched.size() < more.watched.size()) {
    for (size_t i = watched.size(); i < more.watched.size(); ++i) {
      watched.push_back({more.watched[i].id});
    }
  }
  for (size_t i = 0; i < more.watched.size(); ++i) {
    watched[i].read += more.watched[i].read;
    watched[i].ended += more.watched[i].ended;
    watched[i].stopNotATime += more.watched[i].stopNotATime;
    watched[i].notEnded += more.watched[i].notEnded;
  }
  return *this;
}

void GuideLoadFigures::addEnded(const GuideLoadFigures& more) {
  if (more.endedFrom && (!endedFrom || *more.endedFrom < *endedFrom)) endedFrom = more.endedFrom;
  if (more.endedUntil && (!endedUntil || *more.endedUntil > *endedUntil)) {
    endedUntil = more.endedUntil;
  }
  endedStopBeforeStart += more.endedStopBeforeStart;
}

}  // namespace quillmoor::guide
