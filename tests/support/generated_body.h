// A body produced piece by piece, so that a test can serve or write hundreds of megabytes without
// ever holding them whole.
//
// A GeneratedBody is a recipe: copyable, and every use (each request served, each file written)
// calls `start` for a production of its own. The producers run on the thread that uses them (a
// server connection's thread), so what they capture must be safe to read from there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor::testing {

struct GeneratedBody {
  // Puts the next piece into `piece` (handed over empty) and answers true, or answers false when
  // the body is complete.
  using Producer = std::function<bool(std::string& piece)>;

  std::function<Producer()> start;
  // The length the pieces add up to, declared as Content-Length; none when not known beforehand
  // (the body is then sent chunked or delimited by closing the connection).
  std::optional<uint64_t> size;
};

// `head`, then `unit` repeated `count` times, then `tail`, in pieces of at least 64 KiB.
// Example: an XMLTV guide with a million programmes of one channel.
GeneratedBody repeatedBody(std::string head, std::string unit, uint64_t count, std::string tail);

// A guide that never ends: channel "a", then programmes of it from `start` to `stop` for ever,
// each with a description of its own (about 2 KB), as most of a real guide's are: equal texts are
// held once, so one programme repeated would take a load hours to fill its budget. No length.
GeneratedBody endlessGuide(std::string start, std::string stop);

// Runs one production to the end and returns the whole body. For small bodies in checks.
std::string collect(const GeneratedBody& body);

}  // namespace quillmoor::testing
