// What reading one guide body gave, handed over once when the read ends: the entries to store or
// why the body could not be read, and the figures of the read (load_figures.h), each part from
// the layer that alone saw it: the records' from their builder, the document's from the XML
// reader, the body's from the body reader. The load puts them together with its own. A plain
// value.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "guide/loading/load_figures.h"
#include "guide/loading/load_outcome.h"

namespace quillmoor::guide {

struct BodyRead {
  // The reader's description of the failure, or the entries in store order.
  std::variant<std::string, std::vector<GuideEntry>> entries;
  RecordFigures records;
  DocumentFigures document;
  BodyFigures body;
  // The failure is the memory budget's (overBudgetText): the account was spent before anything
  // else failed.
  bool overBudget = false;

  // The failure's description, or null when the body was read.
  const std::string* failure() const { return std::get_if<std::string>(&entries); }
};

}  // namespace quillmoor::guide
