// mimex: the command-line host of the mail engine.
#include "batch.h"
#include "engine_loader.h"
#include "files.h"
#include "mail_job.h"
#include "options.h"
#include "structure_command.h"
#include "text.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace mimex::tool;

std::atomic<bool> gInterrupted{false};

extern "C" void OnSignal(int) { gInterrupted.store(true); }

void InstallSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A second signal ends the program at once.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "mimex: %s\n", message.c_str());
    return 1;
}

// Removes the work directory however the run ends.
struct WorkDirectory {
    std::string path;
    ~WorkDirectory() {
        if (!path.empty()) RemoveTree(path);
    }
};

int RunEngineCommand(const Options& options) {
    if (options.command == Command::Replace) {
        int fd = ::open(options.withFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "mimex: --with %s: %s\n", Printable(options.withFile).c_str(),
                         SystemError("cannot read it").c_str());
            return 2;
        }
        ::close(fd);
    }

    EngineLibrary library;
    std::string error;
    if (!library.Load(options.engine, error)) return Fail(error);
    IKovEngine* engine = library.engine();

    WorkDirectory work;
    std::string base = options.workDir;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    work.path = MakePrivateDirectory(base, error);
    if (work.path.empty()) return Fail(error);
    // Work-file names add about 30 bytes to the directory; the engine's
    // buffers hold 259.
    if (work.path.size() > 200)
        return Fail("the work directory path " + work.path + " is too long; use --work-dir");
    KovStatus status = engine->SetWorkDirectory(work.path.c_str());
    if (status < 0) return Fail("the engine refused the work directory " + work.path + ": " +
                                DescribeStatus(status));
    engine->SetExtensionFilter(options.filter ? 1 : 0);

    std::unique_ptr<DestinationDirectory> destination;
    if (options.command == Command::Extract) {
        if (!MakeDirectories(options.outDir, error)) return Fail(error);
        destination = std::make_unique<DestinationDirectory>(options.outDir, options.force);
    }

    std::vector<InputFile> inputs = ExpandInputs(options.inputs, options.recursive);
    if (inputs.empty()) return Fail("no files to process");

    RunContext context;
    context.options = &options;
    context.engine = engine;
    context.workDir = work.path;
    context.destination = destination.get();
    context.interrupted = &gInterrupted;

    unsigned threads = options.jobs;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    bool ok = RunBatch(context, inputs, threads);
    if (gInterrupted.load()) {
        std::fprintf(stderr, "mimex: interrupted\n");
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CreationMask();  // read once, before any thread exists
    Options options;
    switch (ParseCommandLine(argc, argv, options)) {
    case ParseResult::Exit0: return 0;
    case ParseResult::Usage: return 2;
    case ParseResult::Run: break;
    }
    InstallSignalHandlers();
    if (options.command == Command::Structure) return RunStructure(options);
    return RunEngineCommand(options);
}
