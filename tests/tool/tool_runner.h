// Runs the built mimex as a separate program and captures what it prints.
#pragma once

#include <string>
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

// Runs any program; argv[0] is its path.
ToolRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

std::string ToolPath();
std::string ToolFixture(const std::string& name);  // tests/fixtures/tool/name

// Copies a fixture into dir and returns the copy's path.
std::string CopyFixture(const std::string& name, const std::string& dir,
                        const std::string& as = "");

}  // namespace mimex::test
