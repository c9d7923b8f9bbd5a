/*
 * Bytes given to feed() go through the parser to the handler, whose sinks add channels and
 * programmes to the same builder the merged pieces filled, so finish() returns the entries of
 * both.
 */
#include "guide/loading/internal/sequential_fallback.h"

#include <utility>

namespace quillmoor::guide::internal {

// The sinks capture `this`, and the parser is given handler_, so the object must stay where it was
// built.
SequentialFallback::SequentialFallback(MergedRecords& records, const ParallelReadOptions& options)
    : records_(records),
      memory_(options.memory),
      handler_(RecordSink{[this](Channel c) { records_.builder.addChannel(std::move(c)); },
                          [this](const Programme& p) { records_.builder.addProgramme(p); }},
               options.memory),
      parser_(handler_, options.xmlBlockSize, {options.maxTokenBytes, options.memory}) {}

void SequentialFallback::resumeAfter(const std::string& prologue, size_t lineEnds, size_t column,
                                     bool sawChannel, bool sawProgramme) {
  handler_.resume(sawChannel, sawProgramme);
  parser_.feed(prologue);
  // Blanks between the root's children, which a parser reads as nothing but its place: a line
  // of a minified guide may be the whole document.
  parser_.feedStandIns('\n', lineEnds);
  // Spaces go last because a newline restarts the column: with lineEnds 3 and column 5, the parser
  // stands five characters into the third line after the prologue's.
  parser_.feedStandIns(' ', column);
}

bool SequentialFallback::feed(std::string_view bytes) {
  if (failed_) return false;
  const bool fed = parser_.feed(bytes);
  records_.note();
  if (!fed || (memory_ && memory_->spent())) failed_ = true;
  return !failed_;
}

std::variant<std::string, std::vector<GuideEntry>> SequentialFallback::finish() {
  if (!failed_) parser_.finish();
  // finishDocument() can itself record a failure, so failure() is read again below.
  if (!parser_.error() && !handler_.failure()) handler_.finishDocument();
  if (parser_.error()) return *parser_.error();
  if (handler_.failure()) return *handler_.failure();
  records_.note();
  return records_.builder.finishEntries();
}

}  // namespace quillmoor::guide::internal
