// Diagnostic lines: one text and its newline written to a stream in one write, so that lines from
// other threads never cut into it, whatever bytes it holds (a NUL included), then flushed.
//
// Any thread.
#pragma once

#include <cstdio>
#include <string_view>

namespace quillmoor {

void writeDiagnosticLine(std::FILE* stream, std::string_view text);

// The errno of the last line that could not be written to standard output; 0 while none failed.
int lastStandardOutputError();

}  // namespace quillmoor
