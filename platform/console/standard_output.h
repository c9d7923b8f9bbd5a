// Standard output as a program ends: a write to it that failed (a full disk, a closed descriptor,
// a reader gone) is the program's failure, said in one line on standard error, never a silent
// success with nothing written.
#pragma once

#include <string_view>

namespace quillmoor::console {

// Takes the numbers of standard input, output and error the program was started without (as
// ">&-" leaves them) with /dev/null opened the other way, so no file opened later takes one of
// them and every write to a closed standard output fails. Call it first thing in main().
void holdClosedStandardStreams();

// Flushes standard output. True when everything written to it arrived; otherwise writes
// "PROGRAM: standard output could not be written" and the reason, where it is known, to standard
// error and returns false. `writeError` is the errno of a write the caller saw fail, or 0.
bool standardOutputWritten(std::string_view program, int writeError = 0);

}  // namespace quillmoor::console
