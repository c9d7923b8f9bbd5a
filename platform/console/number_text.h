// Numbers as the programs write them for a person: digits grouped in thousands, a count with its
// noun, a size in bytes. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::console {

// 118442 -> "118,442".
std::string thousands(uint64_t n);
// The count in thousands and the noun that agrees with it: (1, "programme", "programmes") ->
// "1 programme", (2, ...) -> "2 programmes".
std::string plural(uint64_t n, std::string_view one, std::string_view many);
// In decimal units, one figure after the point past a thousand bytes: "999 B", "48.2 MB".
std::string byteSize(double bytes);
// Reads a duration as a user writes it: a whole number followed by s, m, h or d ("90s", "30m",
// "12h", "7d"), or 0 alone. None when it is not one, or does not fit in seconds.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

}  // namespace quillmoor::console
