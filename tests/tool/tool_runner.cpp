/*
 * Builds command lines for the tool, starts it with posix_spawn or posix_spawnp and turns its exit
 * status and output into a ToolRun. RunTool and RunToolWithInput put the engine argument in place
 * and hand the finished argv to RunProgram, while RunToolOnTerminal spawns for itself because its
 * standard error needs a pseudo-terminal. Captured output goes to files that are read only after
 * waitpid, so a child cannot stall on a full output pipe. Input is written from a second thread,
 * so parent and child never wait on each other.
 */
#include "tool_runner.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mimex::test {

std::string ToolPath() { return MIMEX_TOOL_PATH; }

std::string ToolFixture(const std::string& name) { return Fixture("tool/" + name); }

// With as empty the copy keeps the fixture's own name.
std::string CopyFixture(const std::string& name, const std::string& dir, const std::string& as) {
    std::string target = dir + "/" + (as.empty() ? name : as);
    WriteFile(target, ReadFile(ToolFixture(name)));
    return target;
}

namespace {

// Writes all of text to fd and closes it; a reader that stops early only
// ends the writing.
void WriteAndClose(int fd, const std::string& text) {
    size_t done = 0;
    // write may take only part of the text, so done moves on by what was accepted. The callers
    // ignore SIGPIPE first; a vanished reader then shows up here as an error, where the signal
    // would end the whole test process.
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    ::close(fd);
}

}  // namespace

std::thread FeedFifo(const std::string& path, std::string text) {
    ::signal(SIGPIPE, SIG_IGN);
    // Opening a FIFO for writing blocks until a reader opens it, hence the thread. It owns copies
    // of path and text, so the caller's strings may go away.
    return std::thread([path, text = std::move(text)] {
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) WriteAndClose(fd, text);
    });
}

ToolRun RunToolWithInput(const std::vector<std::string>& args, const std::string& input,
                         const std::string& cwd) {
    std::vector<std::string> argv = {ToolPath()};
    if (!args.empty()) argv.insert(argv.end(), {args[0], "--engine", MIMEX_ENGINE_PATH});
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
    return RunProgram(argv, cwd, &input);
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& args) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    // Copied at once, because ptsname returns a buffer that a later call may overwrite.
    std::string terminal = ::ptsname(master);
    std::vector<std::string> argv = {ToolPath()};
    if (!args.empty()) argv.insert(argv.end(), {args[0], "--engine", MIMEX_ENGINE_PATH});
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
    std::vector<char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);

    TempDir capture;
    std::string outPath = capture.File("out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Only the child opens this side of the terminal. If the parent held it too, the read loop
    // would never see the end of the output.
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ::close(master);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The terminal is read until the program has ended and its output is
    // drained (the master reads EIO once no one holds the terminal open).
    ToolRun run;
    // Reading has to come before waitpid: a child that fills the terminal's buffer blocks until
    // someone reads it.
    for (;;) {
        char block[4096];
        ssize_t got = ::read(master, block, sizeof block);
        if (got > 0) {
            run.err.append(block, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // Death by a signal is reported as a shell does it: signal 11 gives 139.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(outPath);
    return run;
}

ToolRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string* input) {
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
        // The shell takes cwd as $0 and the program with its arguments as "$@", so no quoting is
        // needed. exec keeps the process id, so waitpid gets the program's own status; if cd
        // fails, the program is not started and the shell's nonzero status comes back.
        wrapped = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
        for (const std::string& arg : argv) wrapped.push_back(arg);
        finalArgs.clear();
        // A second pass, since growing wrapped can move its strings and leave earlier pointers
        // dangling.
        for (const std::string& arg : wrapped) finalArgs.push_back(const_cast<char*>(arg.c_str()));
        finalArgs.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    // Null and empty differ: a pointer to an empty string still makes a pipe, which is closed
    // without data.
    if (input) {
        ::signal(SIGPIPE, SIG_IGN);
        // Close-on-exec leaves the child only the copy on descriptor 0. With the write end also
        // open in the child, it would never read end of file.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid;
    int rc = posix_spawnp(&pid, finalArgs[0], &actions, nullptr, finalArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::thread feeder;
    if (input) {
        ::close(pipeFds[0]);
        // The parent's read end is closed by now, so a child that exits early makes the write fail
        // instead of block. If the spawn failed, no thread starts and both ends are closed before
        // the throw.
        if (rc == 0) feeder = std::thread(WriteAndClose, pipeFds[1], *input);
        else ::close(pipeFds[1]);
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (feeder.joinable()) feeder.join();
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd, bool withEngine) {
    std::vector<std::string> argv = {ToolPath()};
    if (!args.empty()) argv.push_back(args[0]);
    // The engine goes after the subcommand: {"c", "f"} becomes tool, c, --engine, engine path, f.
    // With no args the tool runs bare.
    if (withEngine && !args.empty()) {
        argv.push_back("--engine");
        argv.push_back(MIMEX_ENGINE_PATH);
    }
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
    return RunProgram(argv, cwd);
}

}  // namespace mimex::test
