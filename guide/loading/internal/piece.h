// One stretch of a guide body, cut at the start of a root child and parsed apart from the rest
// (parallel_xmltv_reader.h): its bytes, and once parsed, its records and what a sequential reader
// would have learnt from it. Made by the feeding thread, parsed by one parser thread, then merged;
// the queues that hand it over order those steps.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "guide/loading/epg_list_builder.h"
#include "guide/loading/parallel_xmltv_reader.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/memory_account.h"

namespace quillmoor::guide::internal {

struct Piece {
  explicit Piece(MemoryAccount* memory) : charge(memory) {}
  int index = 0;
  std::string bytes;
  bool last = false;
  // Set by the parser that read it.
  bool ok = false;
  RecordBatch batch;
  bool sawChannel = false;
  bool sawProgramme = false;
  // Where its bytes (for the first piece, those after the prologue) move a parser: the line
  // ends they hold, and the characters after the last of them (all of them when they hold none),
  // as the parser counts columns.
  size_t lineEnds = 0;
  size_t column = 0;
  std::string declaredEncoding;  // the first piece's, which holds the XML declaration
  MemoryCharge charge;           // its bytes, and its records once parsed
};

// A piece for the feeding thread to fill. Its block is made past the sizes the allocator keeps in
// each thread's own cache (1032 bytes in glibc): a piece is freed by the thread that merged it,
// and a smaller block stayed in that parser thread's cache, among the load's records.
std::shared_ptr<Piece> makePiece(MemoryAccount* memory);

// What every piece is parsed within: the document's prologue (up to the root's start tag), fed
// before every piece but the first, and the root's end tag, fed after every piece but the last;
// and how its characters are counted (DocumentPrologue::oneBytePerCharacter).
struct DocumentFrame {
  std::string prologue;
  std::string closing;
  bool oneBytePerCharacter = false;
};

// Parses `piece` on a parser of its own, as the records of the document at that place; on
// success keeps its records and what it showed, and charges them with its bytes.
// Its titles and descriptions go into `texts`, the load's pool (EpgListBuilder::texts), and its
// canonical ids are numbered in `keys` (EpgListBuilder::keys).
void parsePiece(Piece& piece, const DocumentFrame& frame, Instant loadTime,
                const ParallelReadOptions& options, SharedTextPool& texts, ChannelKeyTable& keys);

}  // namespace quillmoor::guide::internal
