// mbox splitting benchmarks over a generated 100 MiB mailbox of 64 KiB
// mails (base64 lines, with a quoted ">From " line in each):
//   BM_IndexMbox     finding the messages (bytes/s of the mailbox);
//   BM_CopyMessages  taking every message out, unquoted, into a work file
//                    (bytes/s of the mailbox).
// The mailbox is written once per run and stays in the page cache.
#include "mimex/fs/files.h"
#include "mimex/inputs/mbox.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace mimex::tool;

constexpr int64_t kFileSize = 100LL * 1024 * 1024;

struct Mailbox {
    std::string directory;
    std::string path;
    int fd = -1;

    Mailbox() {
        const char* base = std::getenv("TMPDIR");
        std::string error;
        directory = MakePrivateDirectory(base && *base ? base : "/tmp", error);
        if (directory.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        path = directory + "/box.mbox";
        std::string mail =
            "From: a@example.org\nSubject: s\nContent-Type: application/octet-stream; name=x\n"
            "Content-Transfer-Encoding: base64\n\n";
        while (mail.size() < 64 * 1024) {
            mail += std::string(76, 'Q') + "\n";
            if (mail.size() % 8192 < 80) mail += ">From a quoted line\n";
        }
        std::string out;
        while (static_cast<int64_t>(out.size()) < kFileSize)
            out += "From sender@example.org Tue Dec 22 10:00:00 2026\n" + mail + "\n";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || !WriteAll(fd, out.data(), out.size())) {
            std::perror("write");
            std::exit(1);
        }
    }
    ~Mailbox() {
        ::close(fd);
        std::string error;
        static_cast<void>(RemoveTree(directory, error));
    }
};

Mailbox& Box() {
    static Mailbox box;
    return box;
}

void BM_IndexMbox(benchmark::State& state) {
    std::vector<MboxMessage> messages;
    for (auto _ : state) {
        if (!IndexMbox(Box().fd, messages)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(messages.data());
    }
    state.counters["messages"] = static_cast<double>(messages.size());
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_IndexMbox)->Unit(benchmark::kMillisecond);

void BM_CopyMessages(benchmark::State& state) {
    std::vector<MboxMessage> messages;
    if (!IndexMbox(Box().fd, messages)) state.SkipWithError("read failed");
    std::string copy = Box().directory + "/message";
    for (auto _ : state) {
        for (const MboxMessage& message : messages) {
            int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || !CopyMboxMessage(Box().fd, message, out))
                state.SkipWithError("copy failed");
            ::close(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_CopyMessages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
