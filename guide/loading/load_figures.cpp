/*
 * Merges the figures of ended programmes from parts of one read, and settles a load's final
 * figures once its ending is known.
 */
#include "guide/loading/load_figures.h"

#include <algorithm>

namespace quillmoor::guide {

void RecordFigures::addEnded(const RecordFigures& more) {
  // An absent bound in `more` changes nothing; an absent bound here takes the other's.
  if (more.endedFrom && (!endedFrom || *more.endedFrom < *endedFrom)) endedFrom = more.endedFrom;
  if (more.endedUntil && (!endedUntil || *more.endedUntil > *endedUntil)) {
    endedUntil = more.endedUntil;
  }
  endedStopBeforeStart += more.endedStopBeforeStart;
}

GuideLoadFigures GuideLoadFigures::whole(TransferFigures transfer, BodyFigures body,
                                         DocumentFigures document, RecordFigures records,
                                         Ending ending) {
  if (ending != Ending::kStored) records.programmesKept = 0;
  if (ending != Ending::kNotRead && records.channelsDeclared == 0) {
    // With 10 read, 3 ended and 1 whose stop is not a time, 6 are added; the min keeps the
    // unsigned subtraction from wrapping.
    const size_t accounted = records.programmesKept + records.droppedEnded +
                             records.droppedStopNotATime + records.droppedChannelNotDeclared;
    records.droppedChannelNotDeclared +=
        records.programmesRead - std::min(records.programmesRead, accounted);
  }
  return {std::move(transfer), body, std::move(document), std::move(records)};
}

}  // namespace quillmoor::guide
