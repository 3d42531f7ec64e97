// Structure scan benchmarks over generated mail files in a scratch folder:
//   BM_ScanBase64Mail   a 100 MiB multipart mail whose size is one base64
//                       attachment of 76-character lines (speed, bytes/s);
//   BM_ScanTextMail     a 100 MiB mail of one unnamed text part, whose body
//                       is searched for uuencoded blocks (speed, bytes/s);
//   BM_ScanHeaderLines  a 100 MiB file of nothing but short header lines
//                       (speed, and the list's size per file byte);
//   BM_PeakMemory       the same header-only file scanned in a forked child:
//                       the child's peak resident set, against the file size.
// The files are written once per run and stay in the page cache.

#include "parser/scanner.h"
#include "platform/file_stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using mimex::FileStream;
using mimex::MimeError;
using mimex::MimeStructure;
using mimex::OutputFile;

constexpr int64_t kFileSize = 100LL * 1024 * 1024;

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mimex-bench-XXXXXX";
        path_ = pattern;
        if (::mkdtemp(path_.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
    }
    ~ScratchFolder() {
        for (const std::string& file : files_) std::remove(file.c_str());
        ::rmdir(path_.c_str());
    }
    std::string Add(const char* name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

ScratchFolder& Scratch() {
    static ScratchFolder folder;
    return folder;
}

void Put(OutputFile& out, const std::string& text) { (void)out.WriteAll(text.data(), text.size()); }

// Writes the block out once it has grown past a megabyte.
void PutWhenFull(OutputFile& out, std::string& block) {
    if (block.size() <= 1 << 20) return;
    Put(out, block);
    block.clear();
}

// A two-part mail: a short text part and one named base64 attachment that
// fills the file to kFileSize with 76-character lines.
const std::string& Base64Mail() {
    static const std::string path = [] {
        std::string file = Scratch().Add("attachment.eml");
        OutputFile out;
        if (!out.Create(file.c_str())) std::exit(1);
        Put(out,
            "From: sender@example.com\r\nTo: receiver@example.com\r\nSubject: report\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"----=_Part_0_12345\"\r\n\r\n"
            "This is a multi-part message in MIME format.\r\n"
            "------=_Part_0_12345\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
            "See the attached report.\r\n"
            "------=_Part_0_12345\r\n"
            "Content-Type: application/octet-stream; name=\"report.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"report.bin\"\r\n\r\n");
        const std::string closing = "------=_Part_0_12345--\r\n";
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string line(78, 'A');
        line[76] = '\r';
        line[77] = '\n';
        int64_t written = 0;
        uint32_t seed = 1;
        std::string block;
        while (written + 78 + static_cast<int64_t>(closing.size()) < kFileSize - 4096) {
            for (int i = 0; i < 76; ++i) {
                seed = seed * 1103515245u + 12345u;
                line[static_cast<size_t>(i)] = kAlphabet[(seed >> 16) % 64];
            }
            block += line;
            written += 78;
            PutWhenFull(out, block);
        }
        Put(out, block);
        Put(out, closing);
        if (!out.Close()) std::exit(1);
        return file;
    }();
    return path;
}

// A single-part text mail of prose lines: words of the alphabet's letters,
// some of them starting a line with "b" or a blank, which the uuencode search
// must look at.
const std::string& TextMail() {
    static const std::string path = [] {
        std::string file = Scratch().Add("text.eml");
        OutputFile out;
        if (!out.Create(file.c_str())) std::exit(1);
        Put(out, "From: sender@example.com\r\nSubject: minutes\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=us-ascii\r\n\r\n");
        uint32_t seed = 7;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        int64_t written = 0;
        std::string block;
        while (written < kFileSize - 4096) {
            std::string line;
            while (line.size() < 60 + next() % 12) {
                if (!line.empty()) line += ' ';
                for (uint32_t n = 2 + next() % 8; n > 0; --n)
                    line += static_cast<char>('a' + next() % 26);
            }
            line += "\r\n";
            block += line;
            written += static_cast<int64_t>(line.size());
            PutWhenFull(out, block);
        }
        Put(out, block);
        if (!out.Close()) std::exit(1);
        return file;
    }();
    return path;
}

// Nothing but header lines "X-Header-<n>: v".
const std::string& HeaderLines() {
    static const std::string path = [] {
        std::string file = Scratch().Add("headers.eml");
        OutputFile out;
        if (!out.Create(file.c_str())) std::exit(1);
        int64_t written = 0;
        char line[64];
        std::string block;
        for (int n = 0; written < kFileSize; ++n) {
            int length = std::snprintf(line, sizeof line, "X-Header-%d: v\r\n", n % 10000);
            block.append(line, static_cast<size_t>(length));
            written += length;
            PutWhenFull(out, block);
        }
        Put(out, block);
        if (!out.Close()) std::exit(1);
        return file;
    }();
    return path;
}

int64_t ScanFile(const std::string& path, size_t* nodes) {
    FileStream stream;
    if (!stream.Open(path.c_str())) return -1;
    MimeStructure structure{};
    const bool scanned = mimex::ScanStructure(stream, structure).ok();
    if (nodes != nullptr) {
        *nodes = 0;
        for (auto* n = structure.first; n != nullptr; n = n->next) ++*nodes;
    }
    mimex::FreeStructure(structure);
    return scanned ? stream.Size() : -1;
}

void ScanLoop(benchmark::State& state, const std::string& path) {
    size_t nodes = 0;
    int64_t size = ScanFile(path, &nodes);  // warms the page cache
    if (size < 0) {
        state.SkipWithError("the generated file was not recognised");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ScanFile(path, nullptr));
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
    state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_ScanBase64Mail(benchmark::State& state) { ScanLoop(state, Base64Mail()); }
BENCHMARK(BM_ScanBase64Mail)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScanTextMail(benchmark::State& state) { ScanLoop(state, TextMail()); }
BENCHMARK(BM_ScanTextMail)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScanHeaderLines(benchmark::State& state) { ScanLoop(state, HeaderLines()); }
BENCHMARK(BM_ScanHeaderLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peak resident memory of a child that only scans the file, so that the
// benchmark's own memory does not count; the baseline is a child that does
// nothing.
long ChildPeakKiB(const std::string& path, bool scan) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        int code = 0;
        if (scan) code = ScanFile(path, nullptr) < 0 ? 2 : 0;
        ::_exit(code);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void BM_PeakMemory(benchmark::State& state) {
    const std::string& path = HeaderLines();
    long baseline = 0;
    long peak = 0;
    for (auto _ : state) {
        baseline = ChildPeakKiB(path, false);
        peak = ChildPeakKiB(path, true);
        if (baseline < 0 || peak < 0) {
            state.SkipWithError("the child scan failed");
            return;
        }
    }
    FileStream stream;
    double size = stream.Open(path.c_str()) ? static_cast<double>(stream.Size()) : 1.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["baseline_rss_MiB"] = static_cast<double>(baseline) / 1024.0;
    state.counters["peak_per_file_byte"] = static_cast<double>(peak) * 1024.0 / size;
    state.counters["scan_rss_per_file_byte"] =
        static_cast<double>(peak - baseline) * 1024.0 / size;
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
