// Reads a guide body sequentially from some point on, as one sequential parser would: from the
// start, or placed where such a parser would stand after the pieces read apart (after the
// prologue, on the same line, having seen their channels and programmes). Its records join the
// merged ones (merged_records.h). As in a sequential read, a failure of the reading rules does not
// stop the parser: a document that is not well-formed further on fails as such. Once the account
// is spent, nothing more is parsed. One thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "guide/loading/internal/merged_records.h"
#include "guide/loading/internal/xmltv_handler.h"
#include "guide/loading/load_outcome.h"
#include "guide/loading/parallel_xmltv_reader.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide::internal {

class SequentialFallback {
 public:
  SequentialFallback(MergedRecords& records, const ParallelReadOptions& options);

  // Before the first byte: the parser takes up the document after its prologue, `lineEnds` line
  // ends and `column` characters after the last of them (or after the prologue, when none), the
  // earlier children having shown a channel and a programme as said.
  void resumeAfter(const std::string& prologue, size_t lineEnds, size_t column, bool sawChannel,
                   bool sawProgramme);
  // False once the document has failed for good, or the account is spent.
  bool feed(std::string_view bytes);
  bool failed() const { return failed_; }
  // Ends the document: its failure (the parser's, then the reading rules', the end-of-document
  // checks included), or the entries to store.
  std::variant<std::string, std::vector<GuideEntry>> finish();

  // The XML declaration's encoding, and where a document that is not well-formed failed.
  std::string declaredEncoding() const { return parser_.declaredEncoding(); }
  const std::optional<xml::XmlStreamReader::FailurePlace>& failurePlace() const {
    return parser_.failurePlace();
  }

 private:
  MergedRecords& records_;
  MemoryAccount* const memory_;
  XmltvHandler handler_;
  xml::XmlStreamReader parser_;
  bool failed_ = false;
};

}  // namespace quillmoor::guide::internal
