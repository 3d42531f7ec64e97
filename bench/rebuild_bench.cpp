// Rebuild throughput: a 100 MiB multipart mail with one small part removed,
// the base64 (and uuencode) encoding of a 100 MiB replacement file, and the
// pass over 100 MiB of text that decides whether it can go into a part
// without a transfer encoding as it is.
// Inputs are generated into a scratch folder that is removed at exit.
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "rebuild/encoders.h"
#include "rebuild/raw_content.h"
#include "rebuild/rebuild_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace mimex;

constexpr size_t kMailSize = 100u << 20;
// A body is grown in whole 78-byte lines until it reaches this size, so it ends slightly above it:
// 13444 lines make 1048632 bytes.
constexpr size_t kPartBodySize = 1u << 20;

// The folder is made on the first call and its path kept in a static, so the inputs and outputs of
// a run share one folder.
std::string ScratchDir() {
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset and falls back to /tmp.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mimex-bench-XXXXXX";
        // mkdtemp writes the unique name over the X's in place, so pattern holds the real path
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
        return pattern;
    }();
    return dir;
}

// 76 characters decode to 57 bytes without padding, so the line can be repeated within a body.
std::string RandomBase64Line(std::mt19937& random) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line(76, 'A');
    for (auto& c : line) c = alphabet[random() % 64];
    return line + "\r\n";
}

void Append(MimeStructure& s, std::string& mail, NodeKind kind, const std::string& text,
            EntryLink link = EntryLink::None) {
    // The offset is the mail's size before the text goes in, so the node marks the first byte of
    // its text; appending the text first would put the node behind it. An empty text gives a node
    // that shares its offset with the next one.
    if (!AppendNode(s, kind, static_cast<Offset>(mail.size()), link)) std::abort();
    mail += text;
}

// A mail of base64 parts of 1 MiB each and, in the middle, one small text
// part, with its structure list built alongside.
struct Mail {
    std::string path;
    MimeStructure structure{};
    // Points into the structure's list, so it must not be used once the structure is freed.
    PartNode* smallPart = nullptr;
    size_t size = 0;

    Mail() {
        InitStructure(structure);
        std::string mail;
        // The loop below tests the size before it adds a part, so the mail can pass kMailSize by
        // about one part; the extra 2 MiB cover that without a reallocation.
        mail.reserve(kMailSize + (2u << 20));
        Append(structure, mail, NodeKind::MimeVersion, "MIME-Version: 1.0\r\n", EntryLink::Linked);
        Append(structure, mail, NodeKind::ContentType, "Content-Type: multipart/mixed; boundary=\"b\"\r\n");
        Append(structure, mail, NodeKind::HeaderEnd, "\r\n");
        Append(structure, mail, NodeKind::Preamble, "");
        std::mt19937 random(1);
        std::string line = RandomBase64Line(random);
        // Runs up to part 100: 99 large parts and the small one stay under 100 MiB, and the
        // hundredth large part crosses it. Part 50 therefore has 50 large parts on either side.
        for (int part = 0; mail.size() < kMailSize; ++part) {
            Append(structure, mail, NodeKind::Boundary, "--b\r\n", EntryLink::Linked);
            SetEntryEncoding(structure, TransferEncoding::Base64);
            if (part == 50) {
                // Taken while the boundary just appended is the current entry, before the next
                // part's boundary follows.
                smallPart = structure.currentEntry;
                Append(structure, mail, NodeKind::ContentType, "Content-Type: text/plain; name=s.txt\r\n");
                Append(structure, mail, NodeKind::HeaderEnd, "\r\n");
                Append(structure, mail, NodeKind::Body, "a small part\r\n");
                continue;
            }
            std::string name = "part" + std::to_string(part) + ".bin";
            Append(structure, mail, NodeKind::ContentType,
                   "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n");
            Append(structure, mail, NodeKind::ContentTransferEncoding, "Content-Transfer-Encoding: base64\r\n");
            Append(structure, mail, NodeKind::HeaderEnd, "\r\n");
            std::string body;
            while (body.size() < kPartBodySize) body += line;
            Append(structure, mail, NodeKind::Body, body);
        }
        Append(structure, mail, NodeKind::CloseBoundary, "--b--\r\n");
        Append(structure, mail, NodeKind::Preamble, "");
        Append(structure, mail, NodeKind::EndOfFile, "", EntryLink::Linked);
        size = mail.size();
        // The file receives exactly the bytes the offsets were taken from, so the list can go to
        // the rebuild without a scan of the mail.
        path = ScratchDir() + "/mail.eml";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(mail.data(), 1, mail.size(), f) != mail.size()) std::abort();
        std::fclose(f);
    }
    ~Mail() { FreeStructure(structure); }
};

// Built on the first call and then reused, so both encoders work on the same bytes; the fixed seed
// repeats them from run to run.
std::string ReplacementFile() {
    static std::string path = [] {
        std::string p = ScratchDir() + "/replacement.bin";
        std::string data(kMailSize, '\0');
        std::mt19937 random(2);
        for (auto& c : data) c = static_cast<char>(random() & 0xFF);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
        std::fclose(f);
        return p;
    }();
    return path;
}

// Each iteration writes a new file, as the engine does (its output is a
// fresh, empty work file); the previous one is removed outside the timing,
// since truncating or removing 100 MiB waits for the file system.
std::string FreshOutput(benchmark::State& state, const char* stem) {
    // Shared by the benchmarks that call this, so a number is not used twice even under the same
    // stem.
    static int counter = 0;
    static std::string previous;
    state.PauseTiming();
    if (!previous.empty()) std::filesystem::remove(previous);
    previous = ScratchDir() + "/" + stem + std::to_string(counter++);
    state.ResumeTiming();
    return previous;
}

void BM_RebuildWithOneSmallPartRemoved(benchmark::State& state) {
    // The library may call this function several times to settle the number of iterations; the
    // static keeps the mail from being built again each time.
    static Mail mail;
    // Nothing here clears the mark, so setting it once before the loop serves each iteration.
    mail.smallPart->record()->deleted = 1;
    for (auto _ : state) {
        std::string out = FreshOutput(state, "rebuilt");
        FileStream container;
        OutputFile output;
        if (!container.Open(mail.path.c_str()) || !output.Create(out.c_str())) std::abort();
        if (!RebuildContainer(mail.structure, container, output)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("rebuild failed");
            break;
        }
    }
    // Counts the bytes of the source mail, not those of the rebuilt one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size));
}
// Wall time is used because CPU time would leave out waiting for the disk.
BENCHMARK(BM_RebuildWithOneSmallPartRemoved)->Unit(benchmark::kMillisecond)->UseRealTime();

template <bool Uuencode>
void BM_EncodeReplacement(benchmark::State& state) {
    // Fetched before the loop, so generating the file is not timed.
    std::string in = ReplacementFile();
    for (auto _ : state) {
        std::string out = FreshOutput(state, "encoded");
        FileStream input;
        OutputFile output;
        if (!input.Open(in.c_str()) || !output.Create(out.c_str())) std::abort();
        Outcome result = Uuencode ? UuencodeStream(input, output, "replacement.bin")
                                  : EncodeBase64Stream(input, output);
        // Close is checked as well, so a failure reported only at that point also fails the run.
        if (!result || !output.Close()) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    // Throughput is measured in input bytes, not in the larger encoded text, which makes the two
    // encoders comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMailSize));
}
BENCHMARK_TEMPLATE(BM_EncodeReplacement, false)->Name("BM_Base64Replacement")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_EncodeReplacement, true)->Name("BM_UuencodeReplacement")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Text lines of 76 characters, the last without its line end: it fits.
std::string TextFile() {
    static std::string path = [] {
        std::string p = ScratchDir() + "/replacement.txt";
        // 74 characters and the line end, 76 bytes in all.
        std::string line = "The quick brown fox jumps over the lazy dog; -- 0123456789 abcdefghijklmno\r\n";
        std::string data;
        data.reserve(kMailSize + line.size());
        while (data.size() < kMailSize) data += line;
        // Cuts the final CR and LF. 1379706 lines make 104857656 bytes, so 104857654 remain.
        data.resize(data.size() - 2);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_RawContentCheck(benchmark::State& state) {
    std::string in = TextFile();
    MimeStructure none;
    InitStructure(none);
    // Built from a structure without nodes and outside the loop, so only the pass over the text is
    // timed.
    OpenBoundaries boundaries(none);
    for (auto _ : state) {
        FileStream input;
        if (!input.Open(in.c_str())) std::abort();
        bool fits = false;
        // The call's result says whether the pass worked, fits what it decided. The text is made
        // to fit, so a negative answer counts as a failure too.
        if (!CheckRawContent(input, boundaries, true, fits) || !fits) {
            state.SkipWithError("check failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMailSize));
}
BENCHMARK(BM_RawContentCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
