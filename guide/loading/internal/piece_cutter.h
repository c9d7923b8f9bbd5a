// Cuts a decoded guide body into pieces (piece.h) as its bytes arrive: first the document's
// prologue, up to the root's start tag, then pieces each at least `pieceBytes` long that end
// before a `programme` or `channel` start tag: just after the newline when the tag opens its line
// (after blanks), else just before the tag when it follows a '>' (perhaps blanks between), as in
// a guide written on one line. The bytes not yet in a piece are charged to a memory account. The
// feeding thread's own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "guide/loading/internal/piece.h"
#include "platform/foundation/memory_account.h"
#include "platform/xml/document_prologue.h"

namespace quillmoor::guide::internal {

class PieceCutter {
 public:
  PieceCutter(size_t pieceBytes, MemoryAccount* memory)
      : pieceBytes_(pieceBytes), charge_(memory) {}

  enum class Cut {
    kNeedMore,    // no piece until more bytes come
    kPiece,       // one was cut
    kCannotCut,   // the body must be read sequentially from here on (see next)
    kOverBudget,  // the account is spent
  };

  // Takes more bytes. kNeedMore while the prologue is incomplete, kCannotCut when the document
  // cannot be cut at all (its prologue is refused, as in UTF-16), kOverBudget when the charge is
  // refused; otherwise kPiece: next() may cut. Once cutting, `bytes` are copied as next() cuts:
  // they must stay valid until next() answers kNeedMore, or until takeRest() or drop().
  Cut add(std::span<const char> bytes);
  // The next piece into `piece`; kNeedMore when the bytes held hold none yet (every byte added is
  // held then); kCannotCut when no cut came within a bounded length; kOverBudget when the
  // account was spent by the bytes held.
  Cut next(std::string& piece);
  // The prologue is complete: the bytes are being cut into pieces.
  bool cutting() const { return cutting_; }
  // The document ends: the prologue scan is told so (it may refuse it still); kCannotCut when it
  // never came whole.
  Cut end();

  // Once cutting: what every piece is parsed within. It does not change afterwards.
  const DocumentFrame& frame() const { return frame_; }
  // The bytes not yet in a piece, handed over (the last piece, or the sequential read's). Their
  // charge stays until drop().
  std::string takeRest();
  // Past the budget: the bytes held are let go, and their charge.
  void drop();

 private:
  Cut cutAt(size_t cut, std::string& piece);

  const size_t pieceBytes_;
  xml::DocumentPrologue prologue_;
  bool cutting_ = false;
  DocumentFrame frame_;
  std::string current_;       // bytes not yet in a piece
  std::string_view pending_;  // bytes added but not yet copied into current_
  size_t searchFrom_ = 0;
  size_t leastCut_ = 0;  // the shortest the next piece may be
  bool cut_ = false;     // a piece was cut since the bytes held were last charged
  MemoryCharge charge_;
};

}  // namespace quillmoor::guide::internal
