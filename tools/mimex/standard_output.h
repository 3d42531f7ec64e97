// The standard output, checked: a report that cannot be written is a
// failure of the run, never a silent success.
#pragma once

#include <cstddef>
#include <string>

namespace mimex::tool {

// Writes text and flushes it; false once any write to the standard output
// has failed (the first failure is kept for FinishStandardOutput).
bool WriteStandardOutput(const std::string& text);

// Flushes and closes the standard output.  "" when everything written to
// it arrived, else what went wrong, in words.
std::string FinishStandardOutput();

}  // namespace mimex::tool
