#include "tool_runner.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace mimex::test {

std::string ToolPath() { return MIMEX_TOOL_PATH; }

std::string ToolFixture(const std::string& name) { return Fixture("tool/" + name); }

std::string CopyFixture(const std::string& name, const std::string& dir, const std::string& as) {
    std::string target = dir + "/" + (as.empty() ? name : as);
    WriteFile(target, ReadFile(ToolFixture(name)));
    return target;
}

ToolRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    TempDir capture;
    std::string outPath = capture.File("out"), errPath = capture.File("err");
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Run through a tiny shell step only to change directory; everything
    // else is passed as argv, never through a command string.
    std::vector<std::string> wrapped;
    std::vector<char*> finalArgs = args;
    if (!cwd.empty()) {
        wrapped = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
        for (const std::string& arg : argv) wrapped.push_back(arg);
        finalArgs.clear();
        for (const std::string& arg : wrapped) finalArgs.push_back(const_cast<char*>(arg.c_str()));
        finalArgs.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid;
    int rc = posix_spawnp(&pid, finalArgs[0], &actions, nullptr, finalArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd, bool withEngine) {
    std::vector<std::string> argv = {ToolPath()};
    if (!args.empty()) argv.push_back(args[0]);
    if (withEngine && !args.empty()) {
        argv.push_back("--engine");
        argv.push_back(MIMEX_ENGINE_PATH);
    }
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
    return RunProgram(argv, cwd);
}

}  // namespace mimex::test
