// The standard output, checked: a report that cannot be written is a
// failure of the run, never a silent success.
#pragma once

#include <cstddef>
#include <string>

namespace mimex::tool {

// Writes text and flushes it; false once any write to the standard output
// has failed (the first failure is kept for FinishStandardOutput).
bool WriteStandardOutput(const std::string& text);

// Records a failed write to the standard output made elsewhere (a part or
// a rebuilt mail copied to it), with its errno.
void StandardOutputFailed(int error);

// Whether the reader of the standard output has gone (EPIPE): the run then
// stops quietly, as a filter in a pipe does.
[[nodiscard]] bool StandardOutputClosed();

// Ends the program as the signal of a closed pipe ends it, once the run has
// cleaned up after itself.
[[noreturn]] void EndOnClosedPipe();

// Flushes and closes the standard output.  "" when everything written to
// it arrived, else what went wrong, in words.
[[nodiscard]] std::string FinishStandardOutput();

}  // namespace mimex::tool
