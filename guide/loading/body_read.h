// What reading one guide body gave, handed over once when the read ends: the entries to store or
// why the body could not be read, and the figures of the read (load_figures.h), each part from
// the layer that alone saw it: the records' from their builder, the document's from the XML
// reader, the body's from the body reader. The load puts them together with its own. Plain
// values.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "guide/loading/load_figures.h"
#include "guide/loading/load_outcome.h"

namespace quillmoor::guide {

// What the XML reader gave of a decoded document (parallel_xmltv_reader.h).
struct DocumentRead {
  // The reader's description of the failure, or the entries in store order.
  std::variant<std::string, std::vector<GuideEntry>> entries;
  RecordFigures records;
  DocumentFigures document;

  // The failure's description, or null when the document was read.
  const std::string* failure() const { return std::get_if<std::string>(&entries); }
};

// What the body reader gave of a body (guide_body_reader.h): its document's read, or the failure
// that came first (the body's decompression, the memory budget), with the body's own figures.
struct BodyRead : DocumentRead {
  BodyFigures body;
  // The failure is the memory budget's (overBudgetText).
  bool overBudget = false;
};

}  // namespace quillmoor::guide
