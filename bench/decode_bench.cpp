// Decoding speed of the body decoders over 100 MiB of encoded input each
// (the file stays in the page cache after the first run; output goes to a
// scratch file).  Figures are bytes of encoded input per second; Google
// Benchmark counts them in units of 1024 (M/s is MiB/s).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "decode/kernels.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace {

constexpr size_t kInputSize = 100u << 20;

uint32_t NextRandom(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/decode-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

Scratch& Dir() {
    static Scratch scratch;
    return scratch;
}

// The input is written back to the disk before any run, so that the runs
// meet it in the page cache without the write-back of 100 MiB beside them.
void WriteOnce(const std::string& path, const std::string& content) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Lines of 76 symbols with CR LF, as mail programs write them.
const std::string& Base64Text() {
    static const std::string text = [] {
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string t;
        t.reserve(kInputSize + 100);
        uint32_t state = 1;
        while (t.size() + 78 <= kInputSize) {
            for (int i = 0; i < 76; ++i) t += kAlphabet[NextRandom(state) & 63];
            t += "\r\n";
        }
        return t;
    }();
    return text;
}

const std::string& Base64Input() {
    static const std::string path = [] {
        std::string p = Dir().Path("base64.txt");
        WriteOnce(p, Base64Text());
        return p;
    }();
    return path;
}

// Lines of up to 76 characters ending in soft line breaks or CR LF.  The
// text is words and blanks with an escaped byte for about one character in
// `escapeEvery` (accented letters of a European text come to about one in
// fifty; one in ten is text with many of them).
std::string MakeQuotedPrintable(uint32_t escapeEvery, uint32_t seed) {
    static const char* const kWords[] = {"the",  "mail", "engine", "decodes", "quoted",
                                         "text", "with", "some",   "escapes", "lines"};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kInputSize + 100);
    uint32_t state = seed;
    while (text.size() + 80 <= kInputSize) {
        size_t lineStart = text.size();
        while (text.size() - lineStart < 70) {
            uint32_t r = NextRandom(state);
            if (r % escapeEvery == 0) {
                text += '=';
                text += kHex[(r >> 4) & 15];
                text += kHex[(r >> 8) & 15];
            } else if (escapeEvery <= 10) {
                text += static_cast<char>('a' + r % 26);
            } else {
                text += kWords[(r >> 4) % 10];
                text += ' ';
            }
        }
        if (text.back() == ' ') text.back() = '.';
        text += (NextRandom(state) % 4 != 0) ? "=\r\n" : "\r\n";
    }
    return text;
}

const std::string& QuotedPrintableInput() {
    static const std::string path = [] {
        std::string p = Dir().Path("qp.txt");
        WriteOnce(p, MakeQuotedPrintable(50, 2));
        return p;
    }();
    return path;
}

const std::string& DenseQuotedPrintableInput() {
    static const std::string path = [] {
        std::string p = Dir().Path("qp-dense.txt");
        WriteOnce(p, MakeQuotedPrintable(10, 4));
        return p;
    }();
    return path;
}

// Full lines of 45 bytes (count "M" and 60 symbols) and the end line.
const std::string& UuencodeInput() {
    static const std::string path = [] {
        std::string text = "begin 644 big.bin\n";
        text.reserve(kInputSize + 100);
        uint32_t state = 3;
        while (text.size() + 62 + 4 <= kInputSize) {
            text += 'M';
            for (int i = 0; i < 60; ++i) {
                uint32_t value = NextRandom(state) & 63;
                text += static_cast<char>(value == 0 ? '`' : value + 0x20);
            }
            text += '\n';
        }
        text += "end\n";
        std::string p = Dir().Path("uu.txt");
        WriteOnce(p, text);
        return p;
    }();
    return path;
}

template <typename Decode>
void RunDecoder(benchmark::State& state, const std::string& input, Decode decode) {
    mimex::FileStream stream;
    if (!stream.Open(input.c_str())) {
        state.SkipWithError("cannot open input");
        return;
    }
    uint64_t size = static_cast<uint64_t>(stream.Size());
    std::string output = Dir().Path("out.bin");
    for (auto _ : state) {
        // The work file is made as the engine makes it.
        int descriptor = -1;
        mimex::OutputFile file;
        if (mimex::platform::CreateExclusiveFile(output.c_str(), &descriptor) !=
                mimex::platform::CreateResult::Created ||
            !file.Adopt(descriptor) || !decode(stream, size, {file, output.c_str()})) {
            state.SkipWithError("decoding failed");
            return;
        }
        // Each child gets a fresh, empty work file: truncating the last
        // run's output is not part of decoding.
        state.PauseTiming();
        std::remove(output.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::remove(output.c_str());
}

void Base64(benchmark::State& state) {
    RunDecoder(state, Base64Input(),
               [](mimex::FileStream& s, uint64_t size, const mimex::DecodeTarget& out) {
                   return mimex::DecodeBase64Range(s, 0, size, out);
               });
}

// The kernel of a list that the benchmark's argument names, if it can run
// here.
template <typename Kernel>
const Kernel* KernelOf(std::span<const Kernel> kernels, benchmark::State& state) {
    auto index = static_cast<size_t>(state.range(0));
    if (index >= kernels.size() || !kernels[index].CanRun()) {
        state.SkipWithError("the kernel cannot run here");
        return nullptr;
    }
    state.SetLabel(kernels[index].name);
    return &kernels[index];
}

// The base64 step alone over the text in memory, with the kernel of the
// argument (0 portable, 1 AVX2), into an output area of the output file's
// size: the decoding without the files around it.
void Base64Step(benchmark::State& state) {
    const mimex::Base64Kernel* kernel = KernelOf(mimex::Base64Kernels(), state);
    if (kernel == nullptr) return;
    const std::string& text = Base64Text();
    std::vector<unsigned char> out(mimex::OutputFile::kBufferSize);
    for (auto _ : state) {
        mimex::Base64Step step(text.size(), *kernel);
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        size_t left = text.size();
        while (left > 0) {
            mimex::StepResult result = step.Feed(in, left, out.data(), out.size());
            if (result.state == mimex::StepState::Failed) {
                state.SkipWithError("decoding failed");
                return;
            }
            benchmark::DoNotOptimize(out.data());
            in += result.consumed;
            left -= result.consumed;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The quoted-printable step alone over the text in memory, with the kernel
// of the argument (0 words, 1 SSE2, 2 AVX2, 3 AVX-512 on x86), into an output area of
// the output file's size.
void QuotedPrintableStep(benchmark::State& state) {
    const mimex::QuotedPrintableKernel* kernel = KernelOf(mimex::QuotedPrintableKernels(), state);
    if (kernel == nullptr) return;
    static const std::string text = MakeQuotedPrintable(50, 2);
    std::vector<unsigned char> out(mimex::OutputFile::kBufferSize);
    auto run = [&](auto step) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        size_t left = text.size();
        for (;;) {
            mimex::StepResult result = left > 0 ? step.Feed(in, left, out.data(), out.size())
                                                : step.Finish(out.data(), out.size());
            if (result.state == mimex::StepState::Failed) return false;
            benchmark::DoNotOptimize(out.data());
            in += result.consumed;
            left -= result.consumed;
            if (result.state == mimex::StepState::Done) return true;
        }
    };
    for (auto _ : state) {
        bool ok = run(mimex::QuotedPrintableStep(text.size(), *kernel));
        if (!ok) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void QuotedPrintable(benchmark::State& state) {
    RunDecoder(state, QuotedPrintableInput(),
               [](mimex::FileStream& s, uint64_t size, const mimex::DecodeTarget& out) {
                   return mimex::DecodeQuotedPrintableRange(s, 0, size, out);
               });
}

void QuotedPrintableDense(benchmark::State& state) {
    RunDecoder(state, DenseQuotedPrintableInput(),
               [](mimex::FileStream& s, uint64_t size, const mimex::DecodeTarget& out) {
                   return mimex::DecodeQuotedPrintableRange(s, 0, size, out);
               });
}

void Uuencode(benchmark::State& state) {
    RunDecoder(state, UuencodeInput(),
               [](mimex::FileStream& s, uint64_t, const mimex::DecodeTarget& out) {
                   return mimex::DecodeUuencodeBlock(s, 0, out);
               });
}

void RawCopy(benchmark::State& state) {
    RunDecoder(state, QuotedPrintableInput(),
               [](mimex::FileStream& s, uint64_t size, const mimex::DecodeTarget& out) {
                   return mimex::CopyRawRange(s, 0, size, out);
               });
}

BENCHMARK(Base64)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(Base64Step)->ArgName("kernel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(QuotedPrintableStep)
    ->ArgName("scan")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(QuotedPrintable)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(QuotedPrintableDense)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(Uuencode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(RawCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
