// Runs the jobs of a command over many files: a few worker threads, each
// with an engine of its own, take files in turn, and their output is
// printed in the order of the files, whatever order they finish in.
#pragma once

#include "fs/files.h"
#include "inputs/input_file.h"
#include "host/mail_session.h"

#include <vector>

namespace mimex::tool {

struct BatchResult {
    int status = 0;           // the worst exit status of the files
    size_t interrupted = 0;   // files that an interruption stopped
};

class ProgressLine;

// Processes every input; filesBefore: how many files of the run came
// before them, for the progress line.
[[nodiscard]] BatchResult RunBatch(RunContext& context, const std::vector<InputFile>& inputs,
                     unsigned threads, ProgressLine& progress, size_t filesBefore);

}  // namespace mimex::tool
