/*
 * Builds recipes for generated bodies and runs them to the end. A recipe's `start` returns a
 * producer that holds its own progress, so productions from one recipe don't disturb each other,
 * and a caller appends, consumes and clears one piece at a time until the producer answers false.
 */
#include "tests/support/generated_body.h"

#include <memory>
#include <utility>

namespace quillmoor::testing {

namespace {

constexpr size_t kPieceSize = 64 * 1024;

}  // namespace

GeneratedBody repeatedBody(std::string head, std::string unit, uint64_t count, std::string tail) {
  if (unit.empty()) count = 0;  // nothing to repeat: never loop on an empty unit
  // Shared and const, so that each production copies a pointer and its counters instead of the
  // three texts.
  auto parts = std::make_shared<const std::tuple<std::string, std::string, std::string>>(
      std::move(head), std::move(unit), std::move(tail));
  GeneratedBody body;
  const auto& [h, u, t] = *parts;
  body.size = h.size() + u.size() * count + t.size();
  body.start = [parts, count]() -> GeneratedBody::Producer {
    return
        [parts, remaining = count, headDone = false, tailDone = false](std::string& piece) mutable {
          const auto& [head, unit, tail] = *parts;
          if (tailDone) return false;
          if (!headDone) {
            piece += head;
            headDone = true;
          }
          // The limit is tested before each append, so a piece may pass 64 KiB by part of a unit,
          // and the tail comes on top.
          while (remaining > 0 && piece.size() < kPieceSize) {
            piece += unit;
            --remaining;
          }
          if (remaining == 0) {
            piece += tail;
            tailDone = true;
          }
          return true;
        };
  };
  return body;
}

std::string collect(const GeneratedBody& body) {
  std::string whole;
  auto produce = body.start();
  std::string piece;
  while (produce(piece)) {
    whole += piece;
    piece.clear();
  }
  return whole;
}

GeneratedBody endlessGuide(std::string start, std::string stop) {
  GeneratedBody body;
  body.start = [start = std::move(start), stop = std::move(stop)] {
    // The counter lives in the producer: each production numbers its programmes from 0 and so
    // yields the same bytes.
    return [start, stop, started = false, n = uint64_t{0}](std::string& piece) mutable {
      if (!started) piece = "<tv><channel id=\"a\"><display-name>A</display-name></channel>\n";
      started = true;
      while (piece.size() < 64 * 1024) {
        piece += "<programme start=\"" + start + "\" stop=\"" + stop +
                 "\" channel=\"a\"><title>Again</title><desc>" + std::to_string(n++) +
                 std::string(2000, 'd') + "</desc></programme>\n";
      }
      return true;
    };
  };
  return body;
}

}  // namespace quillmoor::testing
