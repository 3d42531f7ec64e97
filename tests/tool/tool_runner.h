// Runs the built mimex as a separate program and captures what it prints.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace mimex::test {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs mimex with args (the engine argument is added unless withEngine is
// false), in directory cwd when it is not empty.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd = "",
                bool withEngine = true);

// Runs any program; argv[0] is its path.  Its standard input is empty, or
// a pipe that input is written into when input is given.
ToolRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                   const std::string* input = nullptr);

// RunTool with input written into a pipe on the standard input.
ToolRun RunToolWithInput(const std::vector<std::string>& args, const std::string& input,
                         const std::string& cwd = "");

// RunTool with the standard error on a terminal (a pseudo-terminal whose
// output lands in err).
ToolRun RunToolOnTerminal(const std::vector<std::string>& args);

// Writes text into the FIFO at path from another thread, once a reader
// opens it; the returned thread must be joined.
std::thread FeedFifo(const std::string& path, std::string text);

std::string ToolPath();
std::string ToolFixture(const std::string& name);  // tests/fixtures/tool/name

// Copies a fixture into dir and returns the copy's path.
std::string CopyFixture(const std::string& name, const std::string& dir,
                        const std::string& as = "");

}  // namespace mimex::test
