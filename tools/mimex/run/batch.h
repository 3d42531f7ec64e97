// Runs the jobs of a command over many files: a few worker threads, each
// with an engine of its own, take files in turn, and their output is
// printed in the order of the files, whatever order they finish in.
#pragma once

#include "fs/files.h"
#include "inputs/input_file.h"
#include "host/mail_session.h"

#include <memory>
#include <vector>

namespace mimex::tool {

struct BatchResult {
    int status = 0;           // the worst exit status of the files
    size_t interrupted = 0;   // files that an interruption stopped
};

class ProgressLine;
class Batch;

// The files of a run, a lot at a time (InputQueue::Next), on the same
// workers: threads are started with the first lot of more than one file
// and stay until the runner goes, which is after the last lot.
class BatchRunner {
public:
    BatchRunner(RunContext& context, unsigned threads, ProgressLine& progress);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Processes every input; filesBefore: how many files of the run came
    // before them, for the progress line.
    [[nodiscard]] BatchResult Run(const std::vector<InputFile>& inputs, size_t filesBefore);

private:
    std::unique_ptr<Batch> batch_;
};

}  // namespace mimex::tool
